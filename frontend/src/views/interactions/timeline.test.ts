import { describe, expect, it } from 'vitest';
import { restoreTimeZoneAfterAll, setTimeZone } from '../../lib/testTimeZone';
import type { Interaction, Reminder } from '../../api/records';
import { interactionItem } from '../../api/recordFixtures';
import {
  buildListQuery,
  formatDayHeading,
  personFilterFrom,
  timelineFigures,
  timelinePages,
  timelineRows,
  typeBarWidth,
} from './timeline';

restoreTimeZoneAfterAll();

const item = (id: number, occurred_at: string, persons: number[] = [], type = '微信') =>
  interactionItem(id, persons, { occurred_at, interaction_type: type });
const headings = (items: Interaction[]) =>
  timelineRows(items).map((row) => (row.kind === 'heading' ? `#${row.day}` : String(row.item.id)));

describe('date headings of the timeline', () => {
  const cases: { name: string; items: Interaction[]; expected: string[] }[] = [
    { name: 'no items, no headings', items: [], expected: [] },
    {
      name: 'one heading per run of one local day, in the order given',
      items: [
        item(1, '2026-12-13T02:00:00.000Z'),
        item(2, '2026-12-13T01:00:00.000Z'),
        item(3, '2026-12-10T09:00:00Z'),
      ],
      expected: ['#2026-12-13', '1', '2', '#2026-12-10', '3'],
    },
    {
      name: 'a UTC date of yesterday that is today in Shanghai joins today',
      items: [
        item(1, '2026-12-13T02:00:00.000Z'),
        item(2, '2026-12-12T23:00:00.000Z'),
        item(3, '2026-12-12T15:00:00Z'),
      ],
      expected: ['#2026-12-13', '1', '2', '#2026-12-12', '3'],
    },
    {
      name: 'the page does not sort: a day that comes back gets a heading again',
      items: [item(1, '2026-12-13T02:00:00Z'), item(2, '2026-12-10T02:00:00Z'), item(3, '2026-12-13T03:00:00Z')],
      expected: ['#2026-12-13', '1', '#2026-12-10', '2', '#2026-12-13', '3'],
    },
    {
      name: 'items without a readable time share one heading',
      items: [item(1, ''), item(2, 'soon'), item(3, '2026-12-13')],
      expected: ['#', '1', '2', '#2026-12-13', '3'],
    },
  ];
  it.each(cases)('$name', ({ items, expected }) => {
    setTimeZone('Asia/Shanghai');
    expect(headings(items)).toEqual(expected);
  });

  // A timeline loaded page by page draws each page's rows on their own: put together they
  // must be the whole list's rows, keys included, wherever the pages were cut.
  const cuts: { name: string; sizes: number[] }[] = [
    { name: 'one page', sizes: [3] },
    { name: 'a cut inside a day', sizes: [1, 2] },
    { name: 'a cut between days', sizes: [2, 1] },
    { name: 'pages of one item', sizes: [1, 1, 1] },
    { name: 'an empty page at the end', sizes: [3, 0] },
  ];
  const threeItems = cases.filter((c) => c.items.length === 3);
  it.each(threeItems.flatMap((c) => cuts.map((cut) => ({ ...c, cut }))))('$name, $cut.name', ({ items, cut }) => {
    setTimeZone('Asia/Shanghai');
    const pages: Interaction[][] = [];
    let start = 0;
    for (const size of cut.sizes) {
      pages.push(items.slice(start, start + size));
      start += size;
    }
    const paged = timelinePages(pages).flatMap((page) => timelineRows(page.items, page.previousDay, page.firstIndex));
    expect(paged).toEqual(timelineRows(items));
  });

  it('a further page leaves the pages before it as they were', () => {
    setTimeZone('Asia/Shanghai');
    const first = [item(1, '2026-12-13T02:00:00Z'), item(2, '2026-12-12T02:00:00Z')];
    const second = [item(3, '2026-12-12T01:00:00Z')];
    const before = timelinePages([first]);
    const after = timelinePages([first, second]);
    expect(after[0]).toEqual(before[0]);
    expect(after[1]).toEqual({ items: second, previousDay: '2026-12-12', firstIndex: 2 });
  });

  it('writes the heading as year, long month and day in the interface locale', () => {
    setTimeZone('Asia/Shanghai');
    expect(formatDayHeading('2026-12-13', 'zh-CN', '未设置')).toBe('2026年12月13日');
    expect(formatDayHeading('2026-12-13', 'en-US', 'Not set')).toBe('December 13, 2026');
    expect(formatDayHeading('', 'zh-CN', '未设置')).toBe('未设置');
  });
});

describe('list query', () => {
  const base = { q: '', personFilter: '', typeFilter: '', dateFilter: '' };
  it('first page with no filter', () => {
    expect(buildListQuery(base, 0)).toEqual({ q: '', interaction_type: '', limit: 30, offset: 0 });
  });
  it('a person, a type and a local date on the third page', () => {
    setTimeZone('Asia/Shanghai');
    expect(buildListQuery({ q: 'x', personFilter: '12', typeFilter: '电话', dateFilter: '2024-05-01' }, 2)).toEqual({
      q: 'x',
      interaction_type: '电话',
      person_id: 12,
      date_from: '2024-05-01T00:00:00.000+08:00',
      date_to: '2024-05-01T23:59:59.999+08:00',
      limit: 30,
      offset: 60,
    });
  });
  const persons: [unknown, string][] = [
    [12, '12'],
    ['12', '12'],
    [0, ''],
    ['abc', ''],
    [-3, ''],
    [1.5, ''],
    [2 ** 53, ''],
    [null, ''],
  ];
  it.each(persons)('person filter from %s', (value, expected) => {
    expect(personFilterFrom(value)).toBe(expected);
  });
});

describe('side column figures', () => {
  it('counts the week, the persons and the types over the loaded items', () => {
    const opened = new Date('2026-12-13T04:00:00Z');
    const items = [
      item(1, '2026-12-12T04:00:00Z', [1, 2], '电话'),
      item(2, '2026-12-06T04:00:00Z', [2], '微信'),
      item(3, '2026-12-06T03:59:59Z', [3], '电话'),
      ...Array.from({ length: 20 }, (_, i) => item(10 + i, '2026-01-01T00:00:00Z', [100 + i], '见面')),
    ];
    const reminders = [{ effective_status: 'overdue' }, { effective_status: 'pending' }] as Reminder[];
    const figures = timelineFigures(items, reminders, opened);
    expect(figures.weekCount).toBe(2);
    expect(figures.overdueCount).toBe(1);
    expect(figures.personsInvolved).toBe(23);
    expect(figures.topPersons).toHaveLength(6);
    expect(figures.topPersons[0]).toEqual({ id: 2, name: 'P2', count: 2 });
    expect(figures.topPersons.slice(1, 3).map((p) => p.id)).toEqual([1, 3]);
    expect(figures.topTypes).toEqual([
      { type: '见面', count: 20 },
      { type: '电话', count: 2 },
      { type: '微信', count: 1 },
    ]);
    expect(typeBarWidth(1, 23)).toBe(12);
    expect(typeBarWidth(20, 23)).toBeCloseTo(86.96, 1);
  });
});
