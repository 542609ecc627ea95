// The reminders page's rules: which group a reminder falls into, the status labels, the
// due time as the rows show it, and the snooze choices.
import type { Reminder } from '../../api/records';
import { daysFromNowAtNine } from '../../components/ui/dates';
import { localeDateTime } from '../../lib/dateFormat';

export type ReminderGroupKey = 'today' | 'overdue' | 'future' | 'done';

export interface ReminderGroups<R> {
  today: R[];
  overdue: R[];
  future: R[];
  done: R[];
}

function parseDue(value: string | null | undefined): Date | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// A completed or ignored reminder is finished: it is listed under 已完成 / 已忽略 whatever
// its due time.
export function isFinished(reminder: Pick<Reminder, 'status'>): boolean {
  return reminder.status === 'completed' || reminder.status === 'ignored';
}

// Tested in this order, so every reminder lands in exactly one group: finished ones, then
// the back end's verdict "overdue", then the local calendar day of the due time.
export function reminderGroup(reminder: Reminder, now: Date = new Date()): ReminderGroupKey {
  if (isFinished(reminder)) return 'done';
  if (reminder.effective_status === 'overdue') return 'overdue';
  const due = parseDue(reminder.due_at);
  if (due !== null && sameLocalDay(due, now)) return 'today';
  return 'future';
}

export function groupReminders<R extends Reminder>(reminders: readonly R[], now: Date = new Date()): ReminderGroups<R> {
  const groups: ReminderGroups<R> = { today: [], overdue: [], future: [], done: [] };
  for (const reminder of reminders) groups[reminderGroup(reminder, now)].push(reminder);
  return groups;
}

export function completedCount(reminders: readonly Reminder[]): number {
  return reminders.filter((reminder) => reminder.status === 'completed').length;
}

const DUE_FORMAT: Intl.DateTimeFormatOptions = { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' };

export function formatReminderDue(value: string | null | undefined, locale: string): string {
  const due = parseDue(value);
  if (due === null) return '未设置';
  return localeDateTime(due, locale, DUE_FORMAT);
}

export interface SnoozeChoice {
  label: string;
  days: number;
}

// The quick choices of the snooze dialog: 09:00 local time that many days from today.
export const SNOOZE_CHOICES: readonly SnoozeChoice[] = [
  { label: '明天', days: 1 },
  { label: '三天后', days: 3 },
  { label: '下周', days: 7 },
];

export function snoozeChoiceValue(choice: SnoozeChoice, now: Date = new Date()): string {
  return daysFromNowAtNine(choice.days, now);
}
