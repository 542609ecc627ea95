import { describe, expect, it } from 'vitest';
import { emptyReminder } from '../../api/recordFixtures';
import { toIsoOrNull } from '../../components/ui/dates';
import {
  completedCount,
  formatReminderDue,
  groupReminders,
  isFinished,
  reminderGroup,
  SNOOZE_CHOICES,
  snoozeChoiceValue,
} from './reminderRules';
import { reminderStatusLabel } from '../../components/entities/activityForms';
import { type Reminder } from '../../api/records';

// The page runs in the user's zone; these cases are written for one east of UTC, where
// the local day and the UTC day differ for eight hours of every day.
declare const process: { env: Record<string, string | undefined> };
process.env.TZ = 'Asia/Shanghai';

// The rules take what an older answer or a hand-edited file may hold too: any key null.
type LooseReminder = { [K in keyof Reminder]?: Reminder[K] | null };

function reminder(fields: LooseReminder): Reminder {
  return {
    ...emptyReminder(),
    id: 1,
    title: 't',
    status: 'pending',
    effective_status: 'pending',
    ...fields,
  } as Reminder;
}

describe('reminderGroup at the local day boundaries', () => {
  // 2026-12-12 10:00 in Shanghai.
  const now = new Date('2026-12-12T02:00:00Z');
  const cases: { name: string; fields: LooseReminder; group: string }[] = [
    {
      name: 'due at 00:00 local today (16:00 UTC yesterday)',
      fields: { due_at: '2026-12-11T16:00:00Z' },
      group: 'today',
    },
    { name: 'due at 23:59 local today (15:59 UTC today)', fields: { due_at: '2026-12-12T15:59:00Z' }, group: 'today' },
    {
      name: 'due at 00:00 local tomorrow (16:00 UTC today)',
      fields: { due_at: '2026-12-12T16:00:00Z' },
      group: 'future',
    },
    { name: 'due at 23:59 local yesterday', fields: { due_at: '2026-12-11T15:59:00Z' }, group: 'future' },
    {
      name: 'pending and due yesterday, judged overdue by the back end',
      fields: { due_at: '2026-12-11T01:00:00Z', effective_status: 'overdue' },
      group: 'overdue',
    },
    {
      name: 'overdue verdict wins over a due time today',
      fields: { due_at: '2026-12-12T01:00:00Z', effective_status: 'overdue' },
      group: 'overdue',
    },
    {
      name: 'completed and due today',
      fields: { due_at: '2026-12-12T03:00:00Z', status: 'completed', effective_status: 'completed' },
      group: 'done',
    },
    {
      name: 'ignored and overdue',
      fields: { due_at: '2026-12-01T03:00:00Z', status: 'ignored', effective_status: 'overdue' },
      group: 'done',
    },
    { name: 'no due time', fields: { due_at: null }, group: 'future' },
    { name: 'unreadable due time', fields: { due_at: 'soon' }, group: 'future' },
    { name: 'local text without zone, today', fields: { due_at: '2026-12-12T21:30' }, group: 'today' },
  ];
  it.each(cases)('$name → $group', ({ fields, group }) => {
    expect(reminderGroup(reminder(fields), now)).toBe(group);
  });

  it('keeps the order within each group and puts every reminder in one group', () => {
    const list = cases.map((c, i) => reminder({ ...c.fields, id: i }));
    const groups = groupReminders(list, now);
    const all = [...groups.today, ...groups.overdue, ...groups.future, ...groups.done];
    expect(all.map((r) => r.id).sort((a, b) => a - b)).toEqual(list.map((r) => r.id));
    expect(groups.today.map((r) => r.id)).toEqual([0, 1, 10]);
  });
});

describe('counters and labels', () => {
  it('counts completed reminders only', () => {
    const list = [
      reminder({ status: 'completed' }),
      reminder({ status: 'ignored' }),
      reminder({ status: 'completed' }),
      reminder({ status: 'pending' }),
    ];
    expect(completedCount(list)).toBe(2);
    expect(completedCount(list.filter((r) => r.status === 'ignored'))).toBe(0);
  });

  it.each([
    ['pending', '待提醒'],
    ['completed', '已完成'],
    ['ignored', '已忽略'],
    ['snoozed', '已延期'],
    ['overdue', '已过期'],
    ['waiting', 'waiting'],
    ['', '待提醒'],
    [null, '待提醒'],
  ])('status %s reads %s', (status, label) => {
    expect(reminderStatusLabel(status)).toBe(label);
  });

  it('shows a missing or unreadable due time as 未设置', () => {
    expect(formatReminderDue(null, 'zh-CN')).toBe('未设置');
    expect(formatReminderDue('x', 'zh-CN')).toBe('未设置');
    expect(formatReminderDue('2026-12-12T01:05:00Z', 'zh-CN')).toBe('12/12 09:05');
  });
});

describe('snooze choices', () => {
  const cases = [
    { now: '2026-12-12T02:00:00Z', label: '明天', local: '2026-12-13T09:00', utc: '2026-12-13T01:00:00.000Z' },
    { now: '2026-12-12T02:00:00Z', label: '三天后', local: '2026-12-15T09:00', utc: '2026-12-15T01:00:00.000Z' },
    { now: '2026-12-12T02:00:00Z', label: '下周', local: '2026-12-19T09:00', utc: '2026-12-19T01:00:00.000Z' },
    // 23:30 local on the 31st is still 15:30 UTC of that day: "tomorrow" is the next local day.
    { now: '2026-12-31T15:30:00Z', label: '明天', local: '2027-01-01T09:00', utc: '2027-01-01T01:00:00.000Z' },
    // 00:30 local on the 13th is 16:30 UTC on the 12th: "next week" counts from the local day.
    { now: '2026-12-12T16:30:00Z', label: '下周', local: '2026-12-20T09:00', utc: '2026-12-20T01:00:00.000Z' },
  ];
  it.each(cases)('$label from $now gives $local local', ({ now, label, local, utc }) => {
    const choice = SNOOZE_CHOICES.find((c) => c.label === label);
    expect(choice).toBeDefined();
    const value = snoozeChoiceValue(choice!, new Date(now));
    expect(value).toBe(local);
    expect(toIsoOrNull(value)).toBe(utc);
  });

  it('offers the three choices in order', () => {
    expect(SNOOZE_CHOICES.map((c) => c.label)).toEqual(['明天', '三天后', '下周']);
  });

  it('refuses an empty or broken custom time', () => {
    expect(toIsoOrNull('')).toBeNull();
    expect(toIsoOrNull('2026-13-45T99:99')).toBeNull();
  });
});

describe('isFinished: which reminders are listed as done', () => {
  it.each([
    { status: 'pending', finished: false },
    { status: 'completed', finished: true },
    { status: 'ignored', finished: true },
    { status: 'snoozed', finished: false },
    { status: null, finished: false },
  ])('$status → $finished', ({ status, finished }) => expect(isFinished(reminder({ status }))).toBe(finished));
});
