import { describe, expect, it } from 'vitest';
import type { PersonListItem, TodayOverview } from '../../api/records';
import { interactionItem, personItem, reminderItem, todayOverview } from '../../api/recordFixtures';
import {
  buildPeopleDeck,
  clampIndex,
  deckContactDate,
  deckMeta,
  deckOffset,
  isDrawn,
  nextIndex,
  previousIndex,
  readDeckState,
} from './deck';

const person = (id: number, extra: Partial<PersonListItem> = {}) =>
  personItem(id, {
    organization_id: null,
    relationship_type: '朋友',
    created_at: '2025-01-01T00:00:00+00:00',
    updated_at: '2025-01-01T00:00:00+00:00',
    ...extra,
  });
const reminder = (id: number, personId: number | null, withBrief = true) =>
  reminderItem(id, personId, withBrief ? {} : { person: null });
const interaction = (id: number, personIds: number[]) => interactionItem(id, personIds);
const overview = todayOverview;
const now = new Date('2026-03-10T04:00:00Z');
const ids = (cards: { id: string }[]) => cards.map((card) => card.id);

describe('buildPeopleDeck', () => {
  const cases: { name: string; overview: TodayOverview; all: PersonListItem[]; expected: string[] }[] = [
    {
      name: 'a person overdue, stale and recent is shown once, first',
      overview: overview({
        overdue_reminders: [reminder(1, 7)],
        stale_persons: [person(7), person(8)],
        recent_interactions: [interaction(3, [8, 7, 9])],
      }),
      all: [person(9), person(10)],
      expected: ['overdue-1', 'stale-8', 'recent-9', 'all-10'],
    },
    {
      name: 'two overdue reminders of one person give one card',
      overview: overview({ overdue_reminders: [reminder(1, 7), reminder(2, 7)] }),
      all: [person(7)],
      expected: ['overdue-1'],
    },
    {
      name: 'a reminder without person or without brief gives no card',
      overview: overview({
        overdue_reminders: [reminder(1, null)],
        today_reminders: [reminder(2, 5, false), reminder(3, 6)],
      }),
      all: [],
      expected: ['today-3'],
    },
    {
      name: 'important dates from 0 to 30 days only, in priority order',
      overview: overview({
        important_dates: [
          { person_id: 1, person_name: 'A', date_type: 'birthday', date: '03-10', days_left: 0 },
          { person_id: 2, person_name: 'B', date_type: 'birthday', date: '04-10', days_left: 31 },
          { person_id: 3, person_name: 'C', date_type: 'anniversary', date: '03-09', days_left: -1 },
          { person_id: 4, person_name: 'D', date_type: 'birthday', date: '04-09', days_left: 30 },
        ],
        today_reminders: [reminder(9, 5)],
      }),
      all: [],
      expected: ['today-9', 'important-1-birthday', 'important-4-birthday'],
    },
    {
      name: 'stale persons in the order the server gives, not by their own fields',
      overview: overview({
        stale_persons: [
          person(5, { name: 'Zed', last_contact_at: '2026-01-01T00:00:00+00:00' }),
          person(2, { name: 'Ann', last_contact_at: null }),
          person(9, { name: 'Bo', last_contact_at: '2025-01-01T00:00:00+00:00' }),
        ],
      }),
      all: [],
      expected: ['stale-5', 'stale-2', 'stale-9'],
    },
    {
      name: 'fewer than five persons',
      overview: overview({}),
      all: [person(1), person(2), person(3)],
      expected: ['all-1', 'all-2', 'all-3'],
    },
  ];
  it.each(cases)('$name', ({ overview: given, all, expected }) => {
    expect(ids(buildPeopleDeck(given, now, 200, all))).toEqual(expected);
  });

  it('holds at most the limit: 250 persons give the first 200', () => {
    const all = Array.from({ length: 250 }, (_, i) => person(i + 1));
    const cards = buildPeopleDeck(overview({}), now, 200, all);
    expect(cards).toHaveLength(200);
    expect(cards[199].id).toBe('all-200');
  });

  it('a reminder person not among the known persons is a minimal record', () => {
    const [card] = buildPeopleDeck(overview({ overdue_reminders: [reminder(1, 42)] }), now, 200, []);
    expect(card.person).toMatchObject({
      id: 42,
      name: 'P42',
      avatar: null,
      relationship_type: null,
      title: null,
      tags: [],
    });
  });

  it('prefers the stale record, then the list record, for a reminder person', () => {
    const stale = person(7, { title: 'from stale' });
    const cards = buildPeopleDeck(overview({ overdue_reminders: [reminder(1, 7)], stale_persons: [stale] }), now, 200, [
      person(7),
    ]);
    expect(cards[0].person.title).toBe('from stale');
  });

  it('no overview, no cards', () => {
    expect(buildPeopleDeck(null, now, 200, [person(1)])).toEqual([]);
  });
});

describe('deck placement and state', () => {
  it('five cards around index 0: offsets 0, 1, 2, -2, -1', () => {
    expect([0, 1, 2, 3, 4].map((i) => deckOffset(i, 0, 5))).toEqual([0, 1, 2, -2, -1]);
  });
  it('eight cards around index 0: the card at index 4 (offset -4) is not drawn', () => {
    expect(deckOffset(4, 0, 8)).toBe(-4);
    expect(isDrawn(deckOffset(4, 0, 8))).toBe(false);
    expect(isDrawn(deckOffset(3, 0, 8))).toBe(true);
  });
  const steps: [string, number, number, number][] = [
    ['next wraps', 4, 5, 0],
    ['previous wraps', 0, 5, 4],
  ];
  it.each(steps)('%s', (name, index, n, expected) => {
    expect(name.startsWith('next') ? nextIndex(index, n) : previousIndex(index, n)).toBe(expected);
  });
  it('a stored index of 7 with a deck of 3 becomes 2', () => {
    expect(clampIndex(readDeckState('{"index":7,"autoPlay":true}').index, 3)).toBe(2);
  });
  const stored: [string | null, { index: number; autoPlay: boolean }][] = [
    [null, { index: 0, autoPlay: false }],
    ['not json', { index: 0, autoPlay: false }],
    ['{"index":"3","autoPlay":"yes"}', { index: 0, autoPlay: false }],
    ['{"index":3,"autoPlay":true}', { index: 3, autoPlay: true }],
    ['null', { index: 0, autoPlay: false }],
  ];
  it.each(stored)('stored %s', (raw, expected) => {
    expect(readDeckState(raw)).toEqual(expected);
  });
});

describe('deckMeta', () => {
  const org = { id: 1, name: '启明', type: null, industry: null, region: null };
  const cases = [
    {
      name: 'title and organization, the category as a tag',
      title: '产品经理',
      organization: org,
      type: '朋友',
      expected: { text: '产品经理 · 启明', written: true, categoryTag: '朋友' },
    },
    {
      name: 'the category alone is said once, with no tag',
      title: null,
      organization: null,
      type: '朋友',
      expected: { text: '朋友', written: true, categoryTag: null },
    },
    {
      name: 'a blank title counts as none',
      title: '  ',
      organization: null,
      type: '客户方',
      expected: { text: '客户方', written: true, categoryTag: null },
    },
    {
      name: 'nothing known',
      title: null,
      organization: null,
      type: null,
      expected: { text: '未分类', written: false, categoryTag: null },
    },
    {
      name: 'organization only, no category',
      title: null,
      organization: org,
      type: '',
      expected: { text: '启明', written: true, categoryTag: null },
    },
  ];
  it.each(cases)('$name', ({ title, organization, type, expected }) => {
    expect(deckMeta({ title, organization, relationship_type: type })).toEqual(expected);
  });
});

describe('deckContactDate', () => {
  const now = new Date(2026, 11, 15, 12, 0);
  const format = (moment: Date, options: Intl.DateTimeFormatOptions) =>
    new Intl.DateTimeFormat('en-US', options).format(moment);
  const cases = [
    { name: 'this year: month and day', text: new Date(2026, 0, 1, 9).toISOString(), expected: '01/01' },
    { name: 'another year: with the year', text: new Date(2025, 0, 1, 9).toISOString(), expected: '01/01/2025' },
    { name: 'a future year too', text: new Date(2027, 5, 2, 9).toISOString(), expected: '06/02/2027' },
    { name: 'no time', text: null, expected: null },
    { name: 'an unreadable time', text: 'soon', expected: null },
  ];
  it.each(cases)('$name', ({ text, expected }) => {
    expect(deckContactDate(text, now, format)).toBe(expected);
  });
});
