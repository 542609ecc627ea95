// The reminders page ("/reminders"): every reminder in four groups, three counters, a
// status filter, and the actions on each row; moving one goes through SnoozeDialog.
import { useMemo, useState } from 'react';
import { BellRing, CheckCircle2, Clock, Loader2, Plus, TriangleAlert } from 'lucide-react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { completeReminder, deleteReminder, ignoreReminder, snoozeReminder } from '../../api';
import { remindersQuery } from '../../api/queries';
import { FilterControls } from '../../components/ui/FilterControls';
import type { SelectOption } from '../../components/ui/OptionSelect';
import { confirmAction } from '../../components/ui/confirm';
import { EmptyState } from '../../components/ui/EmptyState';
import { errorText } from '../../components/ui/errorText';
import { Toast, useToast } from '../../components/ui/Toast';
import { tomorrowAtNine } from '../../components/ui/dates';
import { PageHeader } from '../../components/ui/PageHeader';
import { ReminderDialog } from '../../components/entities/ReminderDialog';
import { useUiLocale } from '../../i18n';
import { completedCount, groupReminders } from './reminderRules';
import { type Reminder } from '../../api/records';
import { ReminderRow, ReminderSection } from './ReminderList';
import { SnoozeDialog } from './SnoozeDialog';

const STATUS_OPTIONS: readonly SelectOption[] = [
  { value: 'pending', label: '待提醒' },
  { value: 'completed', label: '已完成' },
  { value: 'ignored', label: '已忽略' },
];

const SECTIONS = [
  { key: 'today', title: '今日', className: 'border-blue-100 bg-blue-50/40' },
  { key: 'overdue', title: '逾期', className: 'border-rose-100 bg-rose-50' },
  { key: 'future', title: '未来', className: 'border-paper-200 bg-white' },
  { key: 'done', title: '已完成 / 已忽略', className: 'border-paper-200 bg-white' },
] as const;

export default function RemindersPage() {
  const { toast, showToast, showError, clearToast } = useToast();
  const [statusFilter, setStatusFilter] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<Reminder | null>(null);
  const [snoozeTarget, setSnoozeTarget] = useState<Reminder | null>(null);
  const [customTime, setCustomTime] = useState(tomorrowAtNine);

  const read = useQuery({
    ...remindersQuery(statusFilter ? { status: statusFilter } : {}),
    placeholderData: keepPreviousData,
  });
  const { data, error } = read;
  const loading = read.isFetching;
  // Writes invalidate what they change; this asks again for the list shown, joining a load under way.
  const reload = () => void read.refetch({ cancelRefetch: false });
  const reminders = useMemo(() => data?.items ?? [], [data]);
  const groups = useMemo(() => groupReminders(reminders), [reminders]);
  const locale = useUiLocale();

  const act = async (request: Promise<unknown>, message: string) => {
    try {
      await request;
      reload();
      showToast(message);
    } catch (failure) {
      showError(failure);
    }
  };

  const openSnooze = (reminder: Reminder) => {
    setCustomTime(tomorrowAtNine());
    setSnoozeTarget(reminder);
  };

  const remove = async (reminder: Reminder) => {
    const yes = await confirmAction({
      message: `确认删除提醒「${reminder.title}」？`,
      confirmLabel: '删除',
      danger: true,
    });
    if (yes) await act(deleteReminder(reminder.id), '已删除提醒');
  };

  const openEditor = (reminder: Reminder | null) => {
    setEditing(reminder);
    setDialogOpen(true);
  };

  const counters = [
    { label: '今日提醒', icon: BellRing, value: groups.today.length, hint: '今天到期' },
    { label: '逾期提醒', icon: TriangleAlert, value: groups.overdue.length, hint: '需要处理' },
    { label: '已完成', icon: CheckCircle2, value: completedCount(reminders), hint: '已完成状态' },
  ];

  return (
    <div className="reminders-page flex flex-col gap-5">
      <Toast toast={toast} onClose={clearToast} />
      <PageHeader title="备忘" action={{ label: '新增提醒', icon: Plus, onClick: () => openEditor(null) }} />

      <div className="grid gap-3 sm:grid-cols-3">
        {counters.map(({ label, icon: Icon, value, hint }) => (
          <div key={label} className="app-panel reminders-counter p-4" data-testid={`reminders-counter-${label}`}>
            <div className="flex items-center justify-between text-sm font-medium text-ink-500">
              {label}
              <Icon className="h-4 w-4 text-ink-400" />
            </div>
            <div className="mt-2 text-2xl font-semibold text-ink-950">{value}</div>
            <div className="mt-1 text-xs text-ink-400">{hint}</div>
          </div>
        ))}
      </div>

      <div className="flex items-center gap-3">
        <FilterControls
          className="app-input h-10 w-44"
          filters={[
            {
              kind: 'options',
              label: '提醒状态',
              empty: '全部状态',
              options: STATUS_OPTIONS,
              value: statusFilter,
              onChange: setStatusFilter,
            },
          ]}
        />
      </div>

      {error ? (
        <div role="alert" className="rounded-2xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
          {errorText(error, '提醒加载失败。')}
        </div>
      ) : null}

      {loading && reminders.length === 0 ? (
        <div className="flex justify-center py-16" aria-label="加载中">
          <Loader2 className="h-6 w-6 animate-spin text-ink-400" />
        </div>
      ) : reminders.length === 0 ? (
        <EmptyState icon={Clock} title="还没有提醒" action={{ label: '添加提醒', onClick: () => openEditor(null) }} />
      ) : (
        <div className="space-y-5">
          {SECTIONS.map(({ key, title, className }) =>
            groups[key].length === 0 ? null : (
              <ReminderSection
                key={key}
                group={key}
                title={title}
                className={className}
                reminders={groups[key]}
                renderRow={(reminder) => (
                  <ReminderRow
                    reminder={reminder}
                    locale={locale}
                    onComplete={() => void act(completeReminder(reminder.id), '已完成提醒')}
                    onSnooze={() => openSnooze(reminder)}
                    onIgnore={() => void act(ignoreReminder(reminder.id), '已忽略提醒')}
                    onEdit={() => openEditor(reminder)}
                    onDelete={() => void remove(reminder)}
                  />
                )}
              />
            ),
          )}
        </div>
      )}

      <SnoozeDialog
        reminder={snoozeTarget}
        customTime={customTime}
        onCustomTimeChange={setCustomTime}
        onClose={(byFrame) => {
          setSnoozeTarget(null);
          if (byFrame) setCustomTime(tomorrowAtNine());
        }}
        onInvalid={() => showToast('请选择有效的延期时间。', 'error')}
        onSnooze={async (reminder, due, label) => {
          await act(snoozeReminder(reminder.id, due), `已延期到${label}`);
          setSnoozeTarget(null);
        }}
      />

      <ReminderDialog
        open={dialogOpen}
        reminder={editing ? { ...editing, person_id: editing.person?.id ?? null } : null}
        onClose={() => {
          setDialogOpen(false);
          setEditing(null);
        }}
        onSuccess={(_saved, message) => {
          setDialogOpen(false);
          setEditing(null);
          reload();
          showToast(message);
        }}
        onError={(message) => showToast(message, 'error')}
      />
    </div>
  );
}
