// The log's side column: the pending reminders with their quick actions, the persons met
// most and the mix of contact types.
import type { ReactNode } from 'react';
import { AlarmClock, Check, CircleSlash } from 'lucide-react';
import { completeReminder, ignoreReminder, snoozeReminder } from '../../api';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { localeDateTime } from '../../lib/dateFormat';
import { SIDE_REMINDERS, typeBarWidth } from './timeline';
import type { InteractionsPageState } from './useInteractionsPage';

const DAY_MS = 86_400_000;

function dueText(text: string, locale: string): string {
  const moment = new Date(text);
  if (!text || Number.isNaN(moment.getTime())) return '未设置';
  return localeDateTime(moment, locale, { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

// A panel of the column: its heading, then its rows or, with none, a line that says so.
function SideList({
  title,
  empty,
  className,
  children,
}: {
  title: string;
  empty: string;
  className: string;
  children: ReactNode[];
}) {
  return (
    <section className="app-panel p-4">
      <h2 className="mb-2 text-sm font-bold text-ink-950">{title}</h2>
      {children.length === 0 ? (
        <p className="text-xs text-ink-500">{empty}</p>
      ) : (
        <ul className={className}>{children}</ul>
      )}
    </section>
  );
}

export function InteractionsOverview({ page }: { page: InteractionsPageState }) {
  const { figures, locale, reminderAction, openNewReminder } = page;
  const pendingReminders = page.pendingReminders ?? [];
  const itemCount = (page.items ?? []).length;
  return (
    <aside className="grid content-start gap-4 xl:sticky xl:top-4 xl:self-start" aria-label="往来概览">
      <section className="app-panel p-4">
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-sm font-bold text-ink-950">待处理提醒</h2>
          <button type="button" className="app-button-ghost" onClick={openNewReminder}>
            新增
          </button>
        </div>
        {pendingReminders.length === 0 ? (
          <p className="text-xs text-ink-500">暂无待处理提醒。</p>
        ) : (
          <ul className="grid gap-2">
            {pendingReminders.slice(0, SIDE_REMINDERS).map((reminder) => (
              <li key={reminder.id} className="rounded-xl border border-paper-200 p-2.5" data-reminder-id={reminder.id}>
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
                  <ActionButtons
                    className="app-button-ghost"
                    iconClassName="h-3.5 w-3.5"
                    decorativeIcons
                    actions={[
                      {
                        label: '完成',
                        icon: Check,
                        onClick: () => void reminderAction(() => completeReminder(reminder.id), '已完成提醒'),
                      },
                      {
                        label: '延期',
                        icon: AlarmClock,
                        onClick: () =>
                          void reminderAction(
                            () => snoozeReminder(reminder.id, new Date(Date.now() + DAY_MS).toISOString()),
                            '已延期到明天',
                          ),
                      },
                      {
                        label: '忽略',
                        icon: CircleSlash,
                        onClick: () => void reminderAction(() => ignoreReminder(reminder.id), '已忽略提醒'),
                      },
                    ]}
                  />
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      <SideList title="最近对象" empty="暂无对象。" className="grid gap-1.5 text-sm">
        {figures.topPersons.map((person) => (
          <li key={person.id} className="flex items-center justify-between gap-2">
            <span className="truncate text-ink-800" translate="no">
              {person.name}
            </span>
            <span className="shrink-0 text-xs tabular-nums text-ink-500">{person.count} 次</span>
          </li>
        ))}
      </SideList>
      <SideList title="联系类型" empty="暂无类型数据。" className="grid gap-2 text-xs">
        {figures.topTypes.map(({ type, count }) => (
          <li key={type} className="grid grid-cols-[4rem_minmax(0,1fr)_2rem] items-center gap-2">
            <span className="truncate text-ink-700">{type}</span>
            <span className="h-2 overflow-hidden rounded-full bg-paper-100">
              <span
                className="block h-full rounded-full bg-moss-500"
                style={{ width: `${typeBarWidth(count, itemCount)}%` }}
              />
            </span>
            <span className="text-right tabular-nums text-ink-500">{count}</span>
          </li>
        ))}
      </SideList>
    </aside>
  );
}
