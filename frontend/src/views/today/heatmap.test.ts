import { describe, expect, it } from 'vitest';
import { restoreTimeZoneAfterAll, setTimeZone } from '../../lib/testTimeZone';
import { addDaysToDateText } from '../../lib/days';
import { contrast } from '../../lib/tagColor';
import {
  buildMonthGrid,
  heatmapDayInk,
  heatmapFill,
  computeStreak,
  heatLevel,
  heatmapKeyTarget,
  heatmapMonths,
  mergeOffsetAnswers,
  monthLabel,
  windowOffsets,
} from './heatmap';

restoreTimeZoneAfterAll();

describe('heatLevel', () => {
  const cases: [count: number, max: number, level: number][] = [
    [0, 20, 0],
    [3, 20, 1],
    [4, 20, 2],
    [7, 20, 2],
    [8, 20, 3],
    [12, 20, 3],
    [13, 20, 4],
    [20, 20, 4],
    [1, 0, 4],
    [1, 1, 4],
    [1, 100, 1],
  ];
  it.each(cases)('count %i of max %i is level %i', (count, max, level) => {
    expect(heatLevel(count, max)).toBe(level);
  });
});

describe('buildMonthGrid', () => {
  // [year, month, days in month, weekday index of the 1st (Monday 0), drawn week lines]
  const months: [number, number, number, number, number][] = [
    [2024, 4, 30, 0, 5], // April 2024 starts on a Monday
    [2024, 10, 31, 1, 5], // October 2024, Tuesday
    [2025, 1, 31, 2, 5], // January 2025, Wednesday
    [2024, 8, 31, 3, 5], // August 2024, Thursday
    [2024, 11, 30, 4, 5], // November 2024, Friday
    [2025, 3, 31, 5, 6], // March 2025, Saturday
    [2024, 9, 30, 6, 6], // September 2024, Sunday
    [2027, 2, 28, 0, 5], // February of a common year starting on a Monday: 4 lines drawn as 5
    [2024, 2, 29, 3, 5], // February of a leap year
    [2026, 2, 28, 6, 5], // February starting on a Sunday
  ];
  it.each(months)('%i-%i: %i days, first weekday %i, %i lines', (year, month, length, firstWeekday, lines) => {
    const counts = new Map([[`${year}-${String(month).padStart(2, '0')}-02`, 5]]);
    const { rows, active } = buildMonthGrid(year, month, counts, 10);
    expect(rows).toHaveLength(7);
    for (const row of rows) expect(row).toHaveLength(lines);
    const days = rows.flat().filter((cell) => cell.day > 0);
    expect(days).toHaveLength(length);
    // The 1st sits in its weekday's row, after a blank in every earlier row.
    expect(rows[firstWeekday][0].day).toBe(1);
    for (let weekday = 0; weekday < firstWeekday; weekday += 1) expect(rows[weekday][0].date).toBe('');
    expect(active).toBe(1);
    const second = days.find((cell) => cell.day === 2)!;
    expect(second).toMatchObject({ count: 5, level: 3 });
    expect(Math.max(...days.map((cell) => cell.day))).toBe(length);
  });

  it('a month starting on a Sunday has six blanks before the 1st', () => {
    const { rows } = buildMonthGrid(2024, 9, new Map(), 1);
    const firstLine = rows.map((row) => row[0].day);
    expect(firstLine).toEqual([0, 0, 0, 0, 0, 0, 1]);
  });

  it('February of a common year starting on a Monday leaves its fifth line empty', () => {
    const { rows } = buildMonthGrid(2027, 2, new Map(), 1);
    expect(rows.map((row) => row[4].day)).toEqual([0, 0, 0, 0, 0, 0, 0]);
  });
});

describe('heatmapMonths', () => {
  it('in January runs from February of the previous year', () => {
    const blocks = heatmapMonths([], new Date(2026, 0, 15));
    expect(blocks).toHaveLength(12);
    expect(blocks[0].key).toBe('2025-2');
    expect(blocks[11].key).toBe('2026-1');
    expect(monthLabel(blocks[0].year, blocks[0].month, 'zh-CN', 2026)).toBe('2025/2月');
    expect(monthLabel(2026, 1, 'zh-CN', 2026)).toBe('1月');
    expect(monthLabel(2026, 1, 'en', 2026)).toBe('Jan');
    expect(monthLabel(2025, 2, 'en', 2026)).toBe('Feb 2025');
  });
});

describe('computeStreak', () => {
  const today = '2026-03-10';
  const days = (...back: number[]) => back.map((n) => ({ date: addDaysToDateText(today, -n), count: 1 }));
  const cases: {
    name: string;
    items: { date: string; count: number }[];
    expected: { current: number; longest: number } | null;
  }[] = [
    { name: 'today and the two days before', items: days(0, 1, 2), expected: { current: 3, longest: 3 } },
    { name: 'today missing: yesterday does not count', items: days(1, 2, 3), expected: { current: 0, longest: 3 } },
    { name: 'a gap ends the current run', items: days(0, 1, 3, 4, 5, 6), expected: { current: 2, longest: 4 } },
    {
      name: 'days 1, 2, 3, 10, 11 of a month',
      items: ['2026-02-01', '2026-02-02', '2026-02-03', '2026-02-10', '2026-02-11'].map((date) => ({ date, count: 2 })),
      expected: { current: 0, longest: 3 },
    },
    { name: 'zero counts are not active', items: [{ date: today, count: 0 }], expected: null },
    { name: 'no items', items: [], expected: null },
    {
      name: 'across the end of a year',
      items: ['2025-12-30', '2025-12-31', '2026-01-01'].map((date) => ({ date, count: 1 })),
      expected: { current: 0, longest: 3 },
    },
  ];
  it.each(cases)('$name', ({ items, expected }) => {
    expect(computeStreak(items, today)).toEqual(expected);
  });

  it('a contact every day for more than a year gives 365', () => {
    const items = Array.from({ length: 400 }, (_, n) => ({ date: addDaysToDateText(today, -n), count: 1 }));
    expect(computeStreak(items, today)).toEqual({ current: 365, longest: 400 });
  });
});

describe('the window of local days', () => {
  it('one offset in Shanghai, every day asked with +08:00', () => {
    setTimeZone('Asia/Shanghai');
    const { offsets, byDate } = windowOffsets('2026-12-13', 365);
    expect(offsets).toEqual([480]);
    expect(byDate.size).toBe(365);
    expect([...byDate.keys()].pop()).toBe('2026-12-13');
  });

  it('two offsets where the clock changes for summer; each day counted by its own', () => {
    setTimeZone('America/New_York');
    const { offsets, byDate } = windowOffsets('2026-12-13', 365);
    expect([...offsets].sort((a, b) => a - b)).toEqual([-300, -240]);
    const merged = mergeOffsetAnswers(
      byDate,
      new Map([
        [
          -300,
          [
            { date: '2026-01-10', count: 2 },
            { date: '2026-07-10', count: 9 },
          ],
        ],
        [
          -240,
          [
            { date: '2026-01-10', count: 7 },
            { date: '2026-07-10', count: 3 },
          ],
        ],
      ]),
    );
    expect(merged.find((item) => item.date === '2026-01-10')?.count).toBe(2);
    expect(merged.find((item) => item.date === '2026-07-10')?.count).toBe(3);
    expect(merged).toHaveLength(365);
  });
});

describe('heatmapKeyTarget', () => {
  const first = '2025-12-01';
  const last = '2026-11-30';
  it.each([
    ['ArrowRight', '2026-03-10', '2026-03-11'],
    ['ArrowLeft', '2026-03-01', '2026-02-28'],
    ['ArrowDown', '2026-03-30', '2026-04-06'],
    ['ArrowUp', '2026-03-03', '2026-02-24'],
    ['Home', '2026-03-03', first],
    ['End', '2026-03-03', last],
    ['ArrowRight', last, last],
    ['ArrowDown', '2026-11-27', last],
    ['ArrowLeft', first, first],
    ['ArrowUp', '2025-12-05', first],
    ['Enter', '2026-03-03', null],
    ['a', '2026-03-03', null],
  ])('%s from %s goes to %s', (key, date, expected) => {
    expect(heatmapKeyTarget(key, date, first, last)).toBe(expected);
  });
});

describe('heatmap day numbers', () => {
  const cases = (['light', 'dark'] as const).flatMap((theme) => [0, 1, 2, 3, 4].map((level) => ({ theme, level })));
  it.each(cases)('$theme theme, level $level reads at 4.5:1', ({ theme, level }) => {
    expect(contrast(heatmapDayInk(level, theme), heatmapFill(level, theme))).toBeGreaterThanOrEqual(4.5);
  });
});
