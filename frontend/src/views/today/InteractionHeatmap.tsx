// Twelve months of contacts, one cell per day shaded by its count; a day opens a popover
// that leads to that day's interactions or records one on it. The days are one stop of the
// Tab key (today's, or the last one the keyboard was on); the arrows, Home and End move
// between them. The popover is a layer: Escape closes it and the focus goes back to its day.
import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { CalendarPlus, ListFilter } from 'lucide-react';
import { Popover } from '../../components/ui/Popover';
import { useLanguage } from '../../i18n';
import { localDateText } from '../../lib/days';
import {
  heatmapDayInk,
  heatmapKeyTarget,
  heatmapMonths,
  monthLabel,
  summarizeHeatmap,
  type DayCell,
  type HeatmapItem,
  type MonthBlock,
} from './heatmap';

export interface InteractionHeatmapProps {
  data: readonly HeatmapItem[];
  /** Whether `data` is the answer: before it arrives, or when it failed, the map says so
   *  instead of counting 0 contacts. */
  state?: 'loading' | 'failed' | 'ready';
  onDayClick: (date: string, count: number) => void;
  onDayRecord?: (date: string) => void;
}

const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];

// Each level's day-number inks for the two themes (the class "heatmap-day" picks one).
const DAY_INK_STYLES: readonly CSSProperties[] = [0, 1, 2, 3, 4].map(
  (level) =>
    ({ '--day-ink': heatmapDayInk(level, 'light'), '--day-ink-dark': heatmapDayInk(level, 'dark') }) as CSSProperties,
);

interface DayPopover {
  date: string;
  count: number;
  left: number;
  top: number;
  // False while it closes: the last day stays so that the layer gives the focus back.
  open: boolean;
}

const Month = memo(function Month({
  block,
  label,
  today,
  tabDate,
  onCell,
}: {
  block: MonthBlock;
  label: string;
  today: string;
  // The day that takes the Tab stop when it lies in this month.
  tabDate: string | null;
  onCell: (cell: DayCell, event: MouseEvent<HTMLButtonElement>) => void;
}) {
  // Rows are weekdays; the calendar draws them as columns, one line per week.
  const weeks = block.rows[0].length;
  const cells: DayCell[] = [];
  for (let week = 0; week < weeks; week += 1)
    for (let weekday = 0; weekday < 7; weekday += 1) cells.push(block.rows[weekday][week]);
  return (
    <div className="compact-heatmap-month min-w-0" data-heatmap-month={label}>
      <div className="mb-1.5 flex items-baseline justify-between gap-2 text-xs">
        <span className="font-semibold text-ink-700">{label}</span>
        {block.active > 0 ? (
          <span className="text-[11px] font-semibold text-emerald-600">
            {block.active}
            <span>天</span>
          </span>
        ) : null}
      </div>
      <div className="compact-heatmap-weekdays mb-0.5 text-center text-[9px] text-ink-400" aria-hidden>
        {WEEKDAYS.map((name) => (
          <span key={name}>{name}</span>
        ))}
      </div>
      <div className="compact-heatmap-grid">
        {cells.map((cell, index) =>
          cell.date === '' ? (
            <span key={`blank-${index}`} className="compact-heatmap-blank" aria-hidden />
          ) : (
            <button
              key={cell.date}
              type="button"
              data-date={cell.date}
              data-count={cell.count}
              tabIndex={cell.date === tabDate ? 0 : -1}
              className={`compact-heatmap-cell heatmap-day level-${cell.level} flex items-center justify-center text-[9px] font-semibold leading-none ${cell.date === today ? 'is-today' : ''}`}
              style={DAY_INK_STYLES[Math.min(Math.max(cell.level, 0), 4)]}
              title={`${cell.date} · ${cell.count} 次`}
              onClick={(event) => onCell(cell, event)}
            >
              {cell.day}
            </button>
          ),
        )}
      </div>
    </div>
  );
});

export const InteractionHeatmap = memo(function InteractionHeatmap({
  data,
  state = 'ready',
  onDayClick,
  onDayRecord,
}: InteractionHeatmapProps) {
  const root = useRef<HTMLDivElement>(null);
  const [popover, setPopover] = useState<DayPopover | null>(null);
  const summary = useMemo(() => summarizeHeatmap(data), [data]);
  const months = useMemo(() => heatmapMonths(data), [data]);
  const language = useLanguage();
  const currentYear = new Date().getFullYear();
  const today = localDateText();
  // The rows are weekdays, so the first and the last day are looked for, not taken by place.
  const shownDates = [months[0], months[months.length - 1]]
    .flatMap((block) => block?.rows.flat() ?? [])
    .map((cell) => cell.date)
    .filter((date) => date !== '')
    .sort();
  const firstDate = shownDates[0] ?? today;
  const lastDate = shownDates[shownDates.length - 1] ?? today;
  const [keyDate, setKeyDate] = useState<string | null>(null);
  const tabDate = keyDate ?? (today >= firstDate && today <= lastDate ? today : lastDate);
  const openedByKey = useRef(false);

  const focusDay = (date: string) =>
    root.current?.querySelector<HTMLButtonElement>(`.compact-heatmap-cell[data-date="${date}"]`)?.focus();
  const onGridKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const date = (event.target as HTMLElement).dataset?.date;
    if (!date) return;
    const next = heatmapKeyTarget(event.key, date, firstDate, lastDate);
    if (next === null) return;
    event.preventDefault();
    setKeyDate(next);
    focusDay(next);
  };

  const ready = state === 'ready';
  const onCell = useCallback(
    (cell: DayCell, event: MouseEvent<HTMLButtonElement>) => {
      event.stopPropagation();
      setKeyDate(cell.date);
      // Before the answer a day's count is not known: its popover would say 0.
      if (!ready) return;
      // A click from the keyboard (Enter or Space) has no pointer behind it: its popover takes the focus.
      openedByKey.current = event.detail === 0;
      const box = event.currentTarget.getBoundingClientRect();
      const frame = root.current?.getBoundingClientRect();
      setPopover((shown) =>
        shown?.open === true && shown.date === cell.date
          ? { ...shown, open: false }
          : {
              date: cell.date,
              count: cell.count,
              left: box.left - (frame?.left ?? 0) + 11,
              top: box.top - (frame?.top ?? 0) - 4,
              open: true,
            },
      );
    },
    [ready],
  );

  const closePopover = useCallback(() => setPopover((open) => (open ? { ...open, open: false } : open)), []);
  // A popover opened from the keyboard takes the focus on its first button.
  const popoverFocus = useCallback(
    (panel: HTMLElement) => (openedByKey.current ? panel.querySelector<HTMLButtonElement>('button') : null),
    [],
  );

  // A press anywhere outside the heat map closes the popover; attached a tick later so the
  // click that opened it does not close it again.
  const popoverOpen = popover?.open === true;
  useEffect(() => {
    if (!popoverOpen) return undefined;
    const close = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) closePopover();
    };
    const timer = window.setTimeout(() => document.addEventListener('mousedown', close, true), 0);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('mousedown', close, true);
    };
  }, [popoverOpen, closePopover]);

  return (
    <div
      ref={root}
      className="interaction-heatmap relative"
      style={{ ['--heatmap-cell' as string]: '17px' }}
      data-state={state}
      aria-busy={state === 'loading'}
      onClick={(event) => event.stopPropagation()}
    >
      {state === 'ready' ? (
        <p className="mb-3 text-xs text-ink-500">
          <span className="font-semibold text-ink-800">{`${summary.total} 次互动`}</span>
          <span className="mx-1.5">·</span>
          <span className="font-semibold text-ink-800">{`${summary.daysWithRecords} 天有记录`}</span>
          <span className="mx-1.5">·</span>
          <span>过去 12 个月</span>
        </p>
      ) : (
        <p className="mb-3 text-xs text-ink-500" role={state === 'failed' ? 'alert' : 'status'}>
          {state === 'failed' ? '互动记录加载失败。' : '正在加载互动记录…'}
        </p>
      )}
      <div
        className={`grid grid-cols-2 gap-3 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-6 ${ready ? '' : 'opacity-50'}`}
        onKeyDown={onGridKeyDown}
      >
        {months.map((block) => (
          <Month
            key={block.key}
            block={block}
            label={monthLabel(block.year, block.month, language, currentYear)}
            today={today}
            tabDate={
              tabDate.startsWith(`${String(block.year).padStart(4, '0')}-${String(block.month).padStart(2, '0')}-`)
                ? tabDate
                : null
            }
            onCell={onCell}
          />
        ))}
      </div>
      <div className="mt-3 flex items-center justify-end gap-1 text-[10px] text-ink-400">
        <span>少</span>
        {[0, 1, 2, 3, 4].map((level) => (
          <span
            key={level}
            className={`compact-heatmap-cell level-${level}`}
            style={{ ['--heatmap-cell' as string]: '10px' }}
            aria-hidden
          />
        ))}
        <span>多</span>
      </div>
      {popover ? (
        // One layer per day: a click on another day while one shows opens that day's anew.
        <Popover
          key={popover.date}
          open={popover.open}
          onClose={closePopover}
          label={popover.date}
          initialFocus={popoverFocus}
          className="heatmap-popover absolute z-30 w-44 -translate-x-1/2 -translate-y-full rounded-xl border border-paper-200 bg-white p-3 text-xs shadow-floating"
          style={{ left: popover.left, top: popover.top }}
        >
          <p className="font-semibold text-ink-950">{popover.date}</p>
          <p className="mt-0.5 text-ink-500">
            <span>{`${popover.count} 次互动`}</span>
          </p>
          <div className="mt-2 grid gap-1.5">
            <button
              type="button"
              className={`app-button-ghost justify-center ${popover.count > 0 ? '' : 'cursor-not-allowed opacity-50'}`}
              aria-disabled={popover.count === 0}
              onClick={() => {
                const { date, count } = popover;
                closePopover();
                if (count > 0) onDayClick(date, count);
              }}
            >
              <ListFilter className="h-3.5 w-3.5" aria-hidden />
              查看当日互动
            </button>
            {onDayRecord ? (
              <button
                type="button"
                className="app-button-ghost justify-center"
                onClick={() => {
                  // The dialog that opens gives the focus back to the day, not to this gone button.
                  focusDay(popover.date);
                  closePopover();
                  onDayRecord(popover.date);
                }}
              >
                <CalendarPlus className="h-3.5 w-3.5" aria-hidden />
                记录当日互动
              </button>
            ) : null}
          </div>
        </Popover>
      ) : null}
    </div>
  );
});
