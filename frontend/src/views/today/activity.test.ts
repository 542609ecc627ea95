import { describe, expect, it } from 'vitest';
import type { PersonListItem, Reminder } from '../../api/records';
import { personItem } from '../../api/recordFixtures';
import { followUpRows, initialActivityTab } from './activity';

const now = new Date('2026-03-10T12:00:00Z');
const daysAgo = (days: number) => new Date(now.getTime() - days * 86_400_000).toISOString();
const person = (id: number, extra: Partial<PersonListItem> = {}) =>
  personItem(id, { last_contact_at: daysAgo(1), ...extra });
const reminderFor = (personId: number) => ({ person_id: personId }) as Reminder;

describe('follow-up insight', () => {
  const cases: { name: string; people: PersonListItem[]; reminders: Reminder[]; expected: number[] }[] = [
    {
      name: '59 days is not listed',
      people: [person(1, { last_contact_at: daysAgo(59) })],
      reminders: [],
      expected: [],
    },
    { name: '60 days is listed', people: [person(1, { last_contact_at: daysAgo(60) })], reminders: [], expected: [1] },
    { name: '61 days is listed', people: [person(1, { last_contact_at: daysAgo(61) })], reminders: [], expected: [1] },
    {
      name: 'a due reminder lists a recent contact first',
      people: [person(1, { last_contact_at: null }), person(2)],
      reminders: [reminderFor(2)],
      expected: [2, 1],
    },
    {
      name: 'starred, then importance, then the longest silence (none counts longest)',
      people: [
        person(1, { last_contact_at: daysAgo(90) }),
        person(2, { last_contact_at: daysAgo(70), importance: 3 }),
        person(3, { last_contact_at: daysAgo(61), is_starred: true }),
        person(4, { last_contact_at: null }),
        person(5, { last_contact_at: 'not a time' }),
      ],
      reminders: [],
      expected: [3, 2, 4, 5],
    },
  ];
  it.each(cases)('$name', ({ people, reminders, expected }) => {
    expect(followUpRows(people, reminders, now).map((row) => row.person.id)).toEqual(expected);
  });

  it('counts the reminders of each person and reports the days', () => {
    const [row] = followUpRows(
      [person(1, { last_contact_at: daysAgo(3) })],
      [reminderFor(1), reminderFor(1), reminderFor(9)],
      now,
    );
    expect(row).toMatchObject({ reminderCount: 2, days: 3 });
  });
});

describe('reminder grouping of the activity tabs', () => {
  const cases: [string, { today: number; overdue: number; dates: number; recent: number }, string][] = [
    ['1 overdue and 3 today starts on overdue', { today: 3, overdue: 1, dates: 0, recent: 5 }, 'overdue'],
    ['today reminders only', { today: 2, overdue: 0, dates: 1, recent: 5 }, 'today'],
    ['dates only', { today: 0, overdue: 0, dates: 1, recent: 5 }, 'dates'],
    ['nothing pressing', { today: 0, overdue: 0, dates: 0, recent: 0 }, 'recent'],
  ];
  it.each(cases)('%s', (_name, counts, expected) => {
    expect(initialActivityTab(counts)).toBe(expected);
  });
});
