import { describe, expect, it } from 'vitest';
import { resolveClientStreak } from './streak';

const today = '2026-03-10';
const item = (date: string, count = 1) => ({ date, count });
const year = (active: string[]) => [item('2026-03-01', 0), ...active.map((date) => item(date))];
const cached = (value: unknown) => JSON.stringify(value);
const streakOf = ([current, longest]: [number, number]) => ({ current, longest });

describe('useClientStreak', () => {
  // A loaded heat map: the streak comes from it and is stored for this workspace and day.
  const loaded: { name: string; active: string[]; cache: string | null; expected: [number, number] }[] = [
    { name: 'a run ending today', active: ['2026-03-08', '2026-03-09', '2026-03-10'], cache: null, expected: [3, 3] },
    {
      name: 'a gap: the run before it is the longest only',
      active: ['2026-03-05', '2026-03-06', '2026-03-07', '2026-03-09', '2026-03-10'],
      cache: null,
      expected: [2, 3],
    },
    { name: 'today missing: current 0 even with yesterday', active: ['2026-03-09'], cache: null, expected: [0, 1] },
    {
      name: 'no active days is 0, whatever the cache says',
      active: [],
      cache: cached({ current: 9, longest: 12, day: today, scope: 'w1' }),
      expected: [0, 0],
    },
  ];
  it.each(loaded)('loaded: $name', ({ active, cache, expected }) => {
    const { streak, store } = resolveClientStreak(year(active), today, 'w1', cache);
    expect(streak).toEqual(streakOf(expected));
    expect(store).toEqual({ ...streakOf(expected), day: today, scope: 'w1' });
  });

  // A failed load (no heat map): only a streak cached today for this workspace shows, and
  // nothing is stored.
  // The streak of 4 (longest 6) a page stored on `day` for the workspace `scope`.
  const entry = (day?: string, scope?: string) => cached({ current: 4, longest: 6, day, scope });
  const failed: { name: string; scope: string | null; cache: string; expected: [number, number] }[] = [
    { name: 'cached today for this workspace', scope: 'w1', cache: entry(today, 'w1'), expected: [4, 6] },
    { name: 'cached on another day', scope: 'w1', cache: entry('2026-03-09', 'w1'), expected: [0, 0] },
    { name: 'cached for another workspace', scope: 'w1', cache: entry(today, 'w2'), expected: [0, 0] },
    { name: 'an old cache without day or scope', scope: 'w1', cache: entry(), expected: [0, 0] },
    { name: 'an unreadable cache', scope: null, cache: '{oops', expected: [0, 0] },
  ];
  it.each(failed)('failed load: $name', ({ scope, cache, expected }) => {
    const { streak, store } = resolveClientStreak([], today, scope, cache);
    expect(streak).toEqual(streakOf(expected));
    expect(store).toBeNull();
  });
});
