import { describe, expect, it } from 'vitest';
import type { PersonListItem, Reminder, TodayOverview } from '../../api/records';
import { personItem, todayOverview } from '../../api/recordFixtures';
import { keepIfSame, sameDays, sameOverview, samePeople } from './unchanged';

const person = (id: number, extra: Partial<PersonListItem> = {}) => personItem(id, { updated_at: 'u1', ...extra });
const reminder = (id: number, effective_status = 'pending'): Reminder =>
  ({ id, title: 'R', due_at: '2026-01-01', updated_at: 'u1', effective_status, person: null }) as unknown as Reminder;
const overview = (parts: Partial<TodayOverview> = {}) =>
  todayOverview({
    person_count: 2,
    pending_reminder_count: 1,
    today_reminders: [reminder(1)],
    stale_persons: [person(1), person(2)],
    ...parts,
  });

describe('an unchanged answer is kept', () => {
  const cases: { name: string; next: TodayOverview; same: boolean }[] = [
    { name: 'the same records', next: overview(), same: true },
    { name: 'a count moved', next: overview({ tag_count: 1 }), same: false },
    { name: 'a reminder became overdue', next: overview({ today_reminders: [reminder(1, 'overdue')] }), same: false },
    {
      name: 'a stale person was edited',
      next: overview({ stale_persons: [person(1), person(2, { updated_at: 'u2' })] }),
      same: false,
    },
    { name: 'a stale person left the list', next: overview({ stale_persons: [person(1)] }), same: false },
  ];
  it.each(cases)('$name', ({ next, same }) => {
    const previous = overview();
    expect(sameOverview(previous, next)).toBe(same);
    expect(keepIfSame(previous, next, sameOverview) === previous).toBe(same);
  });
  it('nothing to keep at first', () => {
    const next = overview();
    expect(keepIfSame(undefined, next, sameOverview)).toBe(next);
  });
  it('people and days', () => {
    expect(samePeople([person(1)], [person(1)])).toBe(true);
    expect(samePeople([person(1)], [person(1, { name: 'New' })])).toBe(false);
    expect(sameDays([{ date: '2026-01-01', count: 1 }], [{ date: '2026-01-01', count: 2 }])).toBe(false);
  });
});
