// "往来": the log of contacts, 30 at a time, filtered by text, person, type and one local
// day, with the pending reminders, the persons met most and the mix of contact types.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  AlarmClock,
  BellPlus,
  BellRing,
  CalendarCheck,
  Check,
  CircleSlash,
  Loader2,
  MessageSquarePlus,
  Users,
  X,
} from 'lucide-react';
import {
  completeReminder,
  deleteInteraction,
  ignoreReminder,
  listInteractions,
  listPersons,
  listReminders,
  snoozeReminder,
} from '../../api';
import type { Interaction, PersonListItem, Reminder } from '../../api/records';
import {
  confirmAction,
  EmptyState,
  errorText,
  INTERACTION_TYPES,
  INTERACTIONS_FILTER_EVENT,
  InteractionDialog,
  PageHeader,
  ReminderDialog,
  SearchInput,
  Toast,
  type ToastTone,
  useToast,
} from '../../components';
import { useUiLocale } from '../../i18n';
import { localeDateTime } from '../../lib/dateFormat';
import { isDateText } from '../../lib/days';
import { useLoader } from '../../lib/useLoader';
import { InteractionTimelineItem } from './InteractionTimelineItem';
import {
  buildListQuery,
  formatDayHeading,
  PAGE_SIZE,
  personFilterFrom,
  SIDE_REMINDERS,
  timelineFigures,
  timelinePages,
  timelineRows,
  typeBarWidth,
} from './timeline';

const LOAD_DELAY_MS = 200;
const DAY_MS = 86_400_000;
// Rows off screen are laid out and painted only when they come near: a timeline grown to
// thousands of contacts by "加载更多" costs what is on screen.
const HEADING_STYLE = { background: 'var(--color-background)' } as const;
const ROW_STYLE = { contentVisibility: 'auto', containIntrinsicSize: 'auto 132px' } as const;

interface Loaded {
  // As they came, one answer each: a further page is drawn on its own, beside the pages
  // already drawn, which stay as they are.
  pages: Interaction[][];
  hasMore: boolean;
  reminders: Reminder[];
}

const addressParam = (name: string) => new URLSearchParams(window.location.search).get(name);
const addressDate = () => {
  const date = addressParam('date');
  return isDateText(date) ? date : '';
};

function dueText(text: string, locale: string): string {
  const moment = new Date(text);
  if (!text || Number.isNaN(moment.getTime())) return '未设置';
  return localeDateTime(moment, locale, { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

interface TimelinePageRowsProps {
  items: readonly Interaction[];
  previousDay: string | undefined;
  firstIndex: number;
  locale: string;
  onEdit: (item: Interaction) => void;
  onFollowUp: (item: Interaction) => void;
  onDelete: (item: Interaction) => void;
}

// The rows of one loaded page, so that "加载更多" draws the new page alone and a change
// elsewhere on the page (a load starting, a dialog opening) draws none. The rows stay
// siblings of the other pages' rows (a fragment, no box of their own): a date heading
// sticks while any row of its day is on screen, whichever page that row came with.
const TimelinePageRows = memo(function TimelinePageRows({
  items,
  previousDay,
  firstIndex,
  locale,
  onEdit,
  onFollowUp,
  onDelete,
}: TimelinePageRowsProps) {
  const rows = useMemo(() => timelineRows(items, previousDay, firstIndex), [items, previousDay, firstIndex]);
  return (
    <>
      {rows.map((row) =>
        row.kind === 'heading' ? (
          <h3
            key={row.key}
            className="interactions-day-heading sticky top-0 z-10 -mx-1 mb-2 px-1 py-1.5 text-xs font-semibold text-ink-500"
            style={HEADING_STYLE}
          >
            {formatDayHeading(row.day, locale, '未设置')}
          </h3>
        ) : (
          <div key={row.key} className="interactions-timeline-row" style={ROW_STYLE}>
            <InteractionTimelineItem
              item={row.item}
              locale={locale}
              onEdit={onEdit}
              onFollowUp={onFollowUp}
              onDelete={onDelete}
            />
          </div>
        ),
      )}
    </>
  );
});

export default function InteractionsPage() {
  const { toast, showToast, showError, clearToast } = useToast();
  const [openedAt] = useState(() => new Date());
  const [q, setQ] = useState('');
  const [personFilter, setPersonFilter] = useState(() => personFilterFrom(addressParam('person')));
  const [typeFilter, setTypeFilter] = useState('');
  const personFilterNow = useRef(personFilter);
  personFilterNow.current = personFilter;
  const [dateFilter, setDateFilter] = useState(addressDate);
  const [page, setPage] = useState(0);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<Interaction | null>(null);
  const [followUpFor, setFollowUpFor] = useState<Interaction | null>(null);
  const [newReminderOpen, setNewReminderOpen] = useState(false);
  const locale = useUiLocale();

  const held = useRef<Loaded | undefined>(undefined);
  const remindersFresh = useRef(false);
  const list = useLoader<Loaded>(
    async ({ refresh }) => {
      const filters = { q, personFilter, typeFilter, dateFilter };
      // The pending reminders do not depend on the filters: they are asked for when the
      // page opens and after a change made on it or outside; paging and filtering keep them.
      const kept = remindersFresh.current && !refresh ? held.current?.reminders : undefined;
      remindersFresh.current = true;
      // A refresh after a change outside loads every page shown again; otherwise only the
      // page asked for is added to those already drawn.
      const first = refresh ? 0 : page;
      const [answers, reminders] = await Promise.all([
        Promise.all(
          Array.from({ length: page - first + 1 }, (_, index) =>
            listInteractions<Interaction>(buildListQuery(filters, first + index)).then((answer) => answer.items),
          ),
        ),
        kept ? Promise.resolve(kept) : listReminders<Reminder>({ status: 'pending' }).then((reply) => reply.items),
      ]);
      const before = first === 0 ? [] : (held.current?.pages ?? []);
      return {
        pages: [...before, ...answers],
        hasMore: answers[answers.length - 1].length === PAGE_SIZE,
        reminders,
      };
    },
    [q, personFilter, typeFilter, dateFilter, page],
    { delay: LOAD_DELAY_MS },
  );
  held.current = list.data;
  const people = useLoader(() => listPersons<PersonListItem>({ limit: 200 }), []);

  const pages = list.data?.pages;
  const items = useMemo(() => pages?.flat(), [pages]);
  const pendingReminders = list.data?.reminders;
  const hasMore = list.data?.hasMore ?? true;
  const { setData: setList, reload: reloadList } = list;
  const reloadPeople = people.reload;

  // A change made on the page: the first page again, the address's date and the persons.
  const reload = useCallback(() => {
    remindersFresh.current = false;
    setPage(0);
    reloadList();
    reloadPeople();
    const date = addressDate();
    if (date !== '') setDateFilter(date);
  }, [reloadList, reloadPeople]);

  // A filter given the value it has changes nothing. Emptied, the list would wait for a load
  // that its unchanged filters never start.
  const changeFilter = (current: string, next: string, apply: (value: string) => void) => {
    if (current === next) return;
    apply(next);
    setPage(0);
    setList((previous) => (previous ? { ...previous, pages: [] } : previous));
  };

  const clearDate = () => {
    // The address loses its date too, so that a later reload does not bring it back.
    const url = new URL(window.location.href);
    url.searchParams.delete('date');
    window.history.replaceState(window.history.state, '', `${url.pathname}${url.search}${url.hash}`);
    changeFilter(dateFilter, '', setDateFilter);
  };

  useEffect(() => {
    const fromAddress = () => {
      setPersonFilter(personFilterFrom(addressParam('person')));
      setPage(0);
    };
    const fromEvent = (event: Event) => {
      const detail = (event as CustomEvent<{ personId?: unknown }>).detail;
      const next = personFilterFrom(detail?.personId);
      if (next === personFilterNow.current) return;
      setPersonFilter(next);
      setPage(0);
      setList((previous) => (previous ? { ...previous, pages: [] } : previous));
    };
    window.addEventListener('popstate', fromAddress);
    window.addEventListener(INTERACTIONS_FILTER_EVENT, fromEvent);
    return () => {
      window.removeEventListener('popstate', fromAddress);
      window.removeEventListener(INTERACTIONS_FILTER_EVENT, fromEvent);
    };
  }, [setList]);

  const figures = useMemo(
    () => timelineFigures(items ?? [], pendingReminders ?? [], openedAt),
    [items, pendingReminders, openedAt],
  );
  const timeline = useMemo(() => timelinePages(pages ?? []), [pages]);
  const loadError = list.error ? errorText(list.error, '联系和提醒加载失败。') : null;
  const firstLoad = list.loading && (items === undefined || items.length === 0);

  const onDelete = useCallback(
    async (item: Interaction) => {
      const yes = await confirmAction({
        message: `删除联系记录「${item.title}」？`,
        confirmLabel: '删除',
        danger: true,
      });
      if (!yes) return;
      try {
        await deleteInteraction(item.id);
        reload();
        showToast('已删除联系记录');
      } catch (failure) {
        showError(failure, '删除联系记录失败。');
      }
    },
    [reload, showError, showToast],
  );
  const onEdit = useCallback((item: Interaction) => {
    setEditing(item);
    setDialogOpen(true);
  }, []);

  const reminderAction = async (run: () => Promise<unknown>, message: string) => {
    try {
      await run();
      reload();
      showToast(message);
    } catch (failure) {
      showError(failure, '提醒操作失败。');
    }
  };
  const succeeded = (close: () => void) => (_record: unknown, message: string, tone?: ToastTone) => {
    close();
    reload();
    showToast(message, tone);
  };
  const failed = (message: string) => showToast(message, 'error');
  const closeInteraction = () => {
    setDialogOpen(false);
    setEditing(null);
  };

  const counters = [
    { label: '本周联系', value: figures.weekCount, icon: CalendarCheck, alert: false },
    { label: '待处理提醒', value: pendingReminders?.length ?? 0, icon: BellRing, alert: false },
    { label: '逾期提醒', value: figures.overdueCount, icon: AlarmClock, alert: figures.overdueCount > 0 },
    { label: '涉及人物', value: figures.personsInvolved, icon: Users, alert: false },
  ];

  return (
    <div className="interactions-page grid gap-5" data-loading={list.loading ? 'true' : 'false'}>
      <Toast toast={toast} onClose={clearToast} />
      <PageHeader
        title="往来"
        actions={
          <>
            <button type="button" className="app-button-secondary" onClick={() => setNewReminderOpen(true)}>
              <BellPlus className="h-4 w-4" aria-hidden />
              新增提醒
            </button>
            <button type="button" className="app-button-primary" onClick={() => setDialogOpen(true)}>
              <MessageSquarePlus className="h-4 w-4" aria-hidden />
              新增联系
            </button>
          </>
        }
      />

      <section className="grid grid-cols-2 gap-3 lg:grid-cols-4" aria-label="往来统计">
        {counters.map(({ label, value, icon: Icon, alert }) => (
          <div key={label} className="app-panel flex items-center gap-3 p-4" data-counter={label}>
            <span
              className={`flex h-9 w-9 items-center justify-center rounded-xl ${alert ? 'bg-rose-50 text-rose-600' : 'bg-moss-50 text-moss-600'}`}
            >
              <Icon className="h-4 w-4" aria-hidden />
            </span>
            <span>
              <span className={`block text-xl font-bold tabular-nums ${alert ? 'text-rose-600' : 'text-ink-950'}`}>
                {value}
              </span>
              <span className="block text-xs text-ink-500">{label}</span>
            </span>
          </div>
        ))}
      </section>

      <section className="flex flex-col gap-2 md:flex-row md:items-center" aria-label="筛选">
        <div className="min-w-0 flex-1">
          <SearchInput
            value={q}
            onChange={(text) => changeFilter(q, text, setQ)}
            placeholder="搜索联系人、聊了什么或下次想做什么"
          />
        </div>
        <select
          className="app-input md:w-44"
          aria-label="人物"
          value={personFilter}
          onChange={(event) => changeFilter(personFilter, event.target.value, setPersonFilter)}
        >
          <option value="">全部人物</option>
          {(people.data?.items ?? []).map((person) => (
            <option key={person.id} value={String(person.id)} translate="no">
              {person.name}
            </option>
          ))}
        </select>
        <select
          className="app-input md:w-36"
          aria-label="类型"
          value={typeFilter}
          onChange={(event) => changeFilter(typeFilter, event.target.value, setTypeFilter)}
        >
          <option value="">全部类型</option>
          {INTERACTION_TYPES.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
        </select>
        {dateFilter !== '' ? (
          <span className="interactions-date-filter inline-flex h-10 shrink-0 items-center gap-1.5 rounded-xl border border-moss-200 bg-moss-50 pl-3 pr-1.5 text-sm font-medium text-moss-700">
            {formatDayHeading(dateFilter, locale, dateFilter)}
            <button
              type="button"
              className="flex h-6 w-6 items-center justify-center rounded-full hover:bg-moss-100"
              aria-label="清除日期筛选"
              title="清除日期筛选"
              onClick={clearDate}
            >
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          </span>
        ) : null}
      </section>

      {loadError ? (
        <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-2.5 text-sm text-rose-700">
          {loadError}
        </div>
      ) : null}

      {firstLoad ? (
        <div className="flex items-center justify-center gap-2 py-16 text-sm text-ink-500" role="status">
          <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
          加载中
        </div>
      ) : (
        <div className="grid gap-6 xl:grid-cols-[minmax(0,1fr)_300px]">
          <section aria-label="联系时间线" className="min-w-0">
            <h2 className="mb-3 text-sm font-bold text-ink-950">联系时间线</h2>
            {(items ?? []).length === 0 ? (
              <EmptyState
                icon={MessageSquarePlus}
                title="还没有联系记录"
                action={{ label: '记录联系', onClick: () => setDialogOpen(true) }}
              />
            ) : (
              <div className="interactions-timeline">
                {timeline.map((part) => (
                  <TimelinePageRows
                    key={part.firstIndex}
                    items={part.items}
                    previousDay={part.previousDay}
                    firstIndex={part.firstIndex}
                    locale={locale}
                    onEdit={onEdit}
                    onFollowUp={setFollowUpFor}
                    onDelete={onDelete}
                  />
                ))}
                <div className="mt-2 flex justify-center">
                  {hasMore ? (
                    <button
                      type="button"
                      className="app-button-secondary"
                      disabled={list.loading}
                      onClick={() => {
                        // A click is no typing to wait for: the next page loads at once.
                        setPage((value) => value + 1);
                        reloadList();
                      }}
                    >
                      {list.loading ? '加载中…' : '加载更多'}
                    </button>
                  ) : (
                    <p className="text-xs text-ink-400">已显示全部往来记录</p>
                  )}
                </div>
              </div>
            )}
          </section>

          <aside className="grid content-start gap-4 xl:sticky xl:top-4 xl:self-start" aria-label="往来概览">
            <section className="app-panel p-4">
              <div className="mb-2 flex items-center justify-between">
                <h2 className="text-sm font-bold text-ink-950">待处理提醒</h2>
                <button type="button" className="app-button-ghost" onClick={() => setNewReminderOpen(true)}>
                  新增
                </button>
              </div>
              {(pendingReminders ?? []).length === 0 ? (
                <p className="text-xs text-ink-500">暂无待处理提醒。</p>
              ) : (
                <ul className="grid gap-2">
                  {(pendingReminders ?? []).slice(0, SIDE_REMINDERS).map((reminder) => (
                    <li
                      key={reminder.id}
                      className="rounded-xl border border-paper-200 p-2.5"
                      data-reminder-id={reminder.id}
                    >
                      <p className="truncate text-sm font-semibold text-ink-950" translate="no">
                        {reminder.title}
                      </p>
                      <p className="mt-0.5 text-[11px] text-ink-500">
                        {reminder.reminder_type} · {dueText(reminder.due_at, locale)}
                      </p>
                      {reminder.person ? (
                        <p className="mt-0.5 text-[11px] font-medium text-blue-600" translate="no">
                          {reminder.person.name}
                        </p>
                      ) : null}
                      <div className="mt-2 flex gap-1.5">
                        <button
                          type="button"
                          className="app-button-ghost"
                          onClick={() => void reminderAction(() => completeReminder(reminder.id), '已完成提醒')}
                        >
                          <Check className="h-3.5 w-3.5" aria-hidden />
                          完成
                        </button>
                        <button
                          type="button"
                          className="app-button-ghost"
                          onClick={() =>
                            void reminderAction(
                              () => snoozeReminder(reminder.id, new Date(Date.now() + DAY_MS).toISOString()),
                              '已延期到明天',
                            )
                          }
                        >
                          <AlarmClock className="h-3.5 w-3.5" aria-hidden />
                          延期
                        </button>
                        <button
                          type="button"
                          className="app-button-ghost"
                          onClick={() => void reminderAction(() => ignoreReminder(reminder.id), '已忽略提醒')}
                        >
                          <CircleSlash className="h-3.5 w-3.5" aria-hidden />
                          忽略
                        </button>
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <section className="app-panel p-4">
              <h2 className="mb-2 text-sm font-bold text-ink-950">最近对象</h2>
              {figures.topPersons.length === 0 ? (
                <p className="text-xs text-ink-500">暂无对象。</p>
              ) : (
                <ul className="grid gap-1.5 text-sm">
                  {figures.topPersons.map((person) => (
                    <li key={person.id} className="flex items-center justify-between gap-2">
                      <span className="truncate text-ink-800" translate="no">
                        {person.name}
                      </span>
                      <span className="shrink-0 text-xs tabular-nums text-ink-500">{person.count} 次</span>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <section className="app-panel p-4">
              <h2 className="mb-2 text-sm font-bold text-ink-950">联系类型</h2>
              {figures.topTypes.length === 0 ? (
                <p className="text-xs text-ink-500">暂无类型数据。</p>
              ) : (
                <ul className="grid gap-2 text-xs">
                  {figures.topTypes.map(({ type, count }) => (
                    <li key={type} className="grid grid-cols-[4rem_minmax(0,1fr)_2rem] items-center gap-2">
                      <span className="truncate text-ink-700">{type}</span>
                      <span className="h-2 overflow-hidden rounded-full bg-paper-100">
                        <span
                          className="block h-full rounded-full bg-moss-500"
                          style={{ width: `${typeBarWidth(count, (items ?? []).length)}%` }}
                        />
                      </span>
                      <span className="text-right tabular-nums text-ink-500">{count}</span>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          </aside>
        </div>
      )}

      <InteractionDialog
        open={dialogOpen}
        interaction={editing}
        onClose={closeInteraction}
        onSuccess={succeeded(closeInteraction)}
        onError={failed}
      />
      <ReminderDialog
        open={followUpFor !== null}
        initialInteractionId={followUpFor?.id}
        initialPersonId={followUpFor?.persons[0]?.id}
        initialOrganizationId={followUpFor?.organizations[0]?.id}
        initialProjectId={followUpFor?.projects[0]?.id}
        titleHint={followUpFor ? `提醒：${followUpFor.title}` : undefined}
        onClose={() => setFollowUpFor(null)}
        onSuccess={succeeded(() => setFollowUpFor(null))}
        onError={failed}
      />
      <ReminderDialog
        open={newReminderOpen}
        onClose={() => setNewReminderOpen(false)}
        onSuccess={succeeded(() => setNewReminderOpen(false))}
        onError={failed}
      />
    </div>
  );
}
