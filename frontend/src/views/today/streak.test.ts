import { describe, expect, it } from 'vitest';
import { resolveClientStreak } from './streak';

const today = '2026-03-10';
const item = (date: string, count = 1) => ({ date, count });
const year = (active: string[]) => [item('2026-03-01', 0), ...active.map((date) => item(date))];
const cached = (value: unknown) => JSON.stringify(value);

describe('useClientStreak', () => {
  const cases: {
    name: string;
    items: { date: string; count: number }[];
    scope: string | null;
    cache: string | null;
    expected: { current: number; longest: number };
    stores: boolean;
  }[] = [
    {
      name: 'a run ending today is computed and stored',
      items: year(['2026-03-08', '2026-03-09', '2026-03-10']),
      scope: 'w1',
      cache: null,
      expected: { current: 3, longest: 3 },
      stores: true,
    },
    {
      name: 'a gap: the run before it is the longest only',
      items: year(['2026-03-05', '2026-03-06', '2026-03-07', '2026-03-09', '2026-03-10']),
      scope: 'w1',
      cache: null,
      expected: { current: 2, longest: 3 },
      stores: true,
    },
    {
      name: 'today missing: current 0 even with yesterday',
      items: year(['2026-03-09']),
      scope: 'w1',
      cache: null,
      expected: { current: 0, longest: 1 },
      stores: true,
    },
    {
      name: 'a loaded heat map without active days is 0, whatever the cache says',
      items: year([]),
      scope: 'w1',
      cache: cached({ current: 9, longest: 12, day: today, scope: 'w1' }),
      expected: { current: 0, longest: 0 },
      stores: true,
    },
    {
      name: 'a failed load shows the streak cached today for this workspace',
      items: [],
      scope: 'w1',
      cache: cached({ current: 4, longest: 6, day: today, scope: 'w1' }),
      expected: { current: 4, longest: 6 },
      stores: false,
    },
    {
      name: 'a failed load does not show a streak cached on another day',
      items: [],
      scope: 'w1',
      cache: cached({ current: 4, longest: 6, day: '2026-03-09', scope: 'w1' }),
      expected: { current: 0, longest: 0 },
      stores: false,
    },
    {
      name: 'a failed load does not show a streak of another workspace',
      items: [],
      scope: 'w1',
      cache: cached({ current: 4, longest: 6, day: today, scope: 'w2' }),
      expected: { current: 0, longest: 0 },
      stores: false,
    },
    {
      name: 'an old cache without day or scope is not shown',
      items: [],
      scope: 'w1',
      cache: cached({ current: 4, longest: 6 }),
      expected: { current: 0, longest: 0 },
      stores: false,
    },
    {
      name: 'an unreadable cache',
      items: [],
      scope: null,
      cache: '{oops',
      expected: { current: 0, longest: 0 },
      stores: false,
    },
  ];
  it.each(cases)('$name', ({ items, scope, cache, expected, stores }) => {
    const { streak, store } = resolveClientStreak(items, today, scope, cache);
    expect(streak).toEqual(expected);
    expect(store !== null).toBe(stores);
    if (store) expect(store).toEqual({ ...expected, day: today, scope });
  });
});
