// The reminder groups as drawn. A workspace can hold thousands of reminders, so each
// group is as tall as all its rows but draws only the rows near the window; every row has
// one fixed height (the notes are cut to one line) so that its place is known without
// drawing it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { AlarmClock, Pencil, Trash2 } from 'lucide-react';
import { RecordText, recordText } from '../../components/ui/RecordText';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { formatReminderDue, type ReminderGroupKey } from './reminderRules';
import { reminderStatusLabel } from '../../components/entities/activityForms';
import { type Reminder } from '../../api/records';

export const ROW_HEIGHT = 92;
const ROW_GAP = 8;
const ROW_STEP = ROW_HEIGHT + ROW_GAP;
const OVERSCAN_PX = 600;

// A counter that moves (at most once a frame) whenever anything scrolls or the window
// changes size.
function useViewportTick(): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let frame = 0;
    const changed = () => {
      if (frame !== 0) return;
      frame = window.requestAnimationFrame(() => {
        frame = 0;
        setTick((value) => value + 1);
      });
    };
    window.addEventListener('scroll', changed, true);
    window.addEventListener('resize', changed);
    return () => {
      window.removeEventListener('scroll', changed, true);
      window.removeEventListener('resize', changed);
      if (frame !== 0) window.cancelAnimationFrame(frame);
    };
  }, []);
  return tick;
}

// The rows [first, last) of a list whose top edge is `top` px from the window's top.
export function visibleRows(count: number, top: number, viewport: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor((-top - OVERSCAN_PX) / ROW_STEP));
  const last = Math.min(count, Math.max(first, Math.ceil((-top + viewport + OVERSCAN_PX) / ROW_STEP)));
  return { first, last };
}

export function ReminderSection({
  group,
  title,
  className,
  reminders,
  renderRow,
}: {
  group: ReminderGroupKey;
  title: string;
  className: string;
  reminders: readonly Reminder[];
  renderRow: (reminder: Reminder) => ReactNode;
}) {
  const list = useRef<HTMLUListElement>(null);
  const tick = useViewportTick();
  const count = reminders.length;
  // Nothing is drawn before the list's place is known: the layout effect measures it before
  // the first paint, so a group below the window never draws rows only to drop them.
  const [range, setRange] = useState({ first: 0, last: 0 });
  useLayoutEffect(() => {
    const top = list.current?.getBoundingClientRect().top ?? 0;
    const next = visibleRows(count, top, window.innerHeight);
    setRange((previous) => (previous.first === next.first && previous.last === next.last ? previous : next));
  }, [tick, count]);
  const first = Math.min(range.first, count);
  const last = Math.min(range.last, count);

  return (
    <section className={`reminders-section rounded-2xl border p-4 ${className}`} data-group={group}>
      <h2 className="mb-3 text-sm font-semibold text-ink-700">
        {title}
        <span className="ml-2 text-ink-400">{count}</span>
      </h2>
      <ul ref={list} className="relative" style={{ height: count * ROW_STEP - ROW_GAP }}>
        {reminders.slice(first, last).map((reminder, index) => (
          <li
            key={reminder.id}
            className="absolute inset-x-0"
            style={{ top: (first + index) * ROW_STEP, height: ROW_HEIGHT }}
            data-reminder-id={reminder.id}
          >
            {renderRow(reminder)}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ReminderRow({
  reminder,
  locale,
  onComplete,
  onSnooze,
  onIgnore,
  onEdit,
  onDelete,
}: {
  reminder: Reminder;
  locale: string;
  onComplete: () => void;
  onSnooze: () => void;
  onIgnore: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <div className="reminder-row flex h-full items-start justify-between gap-3 overflow-hidden rounded-xl border border-paper-200 bg-white px-4 py-3">
      <div className="min-w-0 flex-1">
        <RecordText as="div" className="truncate font-semibold text-ink-950" value={reminder.title} />
        <div className="mt-1 truncate text-xs text-ink-500">
          {reminder.reminder_type ?? ''} · {formatReminderDue(reminder.due_at, locale)} ·{' '}
          {reminderStatusLabel(reminder.effective_status)}
        </div>
        <div className="mt-1 flex min-w-0 items-baseline gap-2 text-sm">
          <span className="shrink-0 text-ink-600">{recordText(reminder.person?.name, '未关联人物')}</span>
          {reminder.notes ? (
            <span className="truncate text-ink-400" title={reminder.notes} translate="no">
              {reminder.notes}
            </span>
          ) : null}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1.5">
        <ActionButtons
          className="app-button-secondary h-8 px-3 text-xs"
          iconClassName="h-3.5 w-3.5"
          actions={[
            // Every row, finished or not: 延期 sets a completed or ignored reminder pending
            // again, so a mistaken 完成 can be undone.
            { label: '完成', onClick: onComplete },
            { label: '延期', icon: AlarmClock, onClick: onSnooze },
            { label: '忽略', onClick: onIgnore },
            {
              label: '编辑提醒',
              icon: Pencil,
              iconOnly: true,
              className: 'app-button-ghost h-8 w-8 p-0',
              onClick: onEdit,
            },
            {
              label: '删除提醒',
              icon: Trash2,
              iconOnly: true,
              className: 'app-button-ghost h-8 w-8 p-0 text-rose-600',
              onClick: onDelete,
            },
          ]}
        />
      </div>
    </div>
  );
}
