import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { localDayBoundsOf } from '../../lib/days';
import { EARLY_LOAD_FRESH_MS, earlyOr, startTodayLoads, takeEarlyLoad, TODAY_PEOPLE_QUERY } from './earlyLoads';

afterEach(() => {
  // Nothing started by one case is left for the next.
  takeEarlyLoad('overview');
  takeEarlyLoad('people');
  removeFakeBridge();
});

describe('the today page takes its early loads', () => {
  it('asks for the overview and the first persons at once, and hands each answer over once', async () => {
    const { bridge } = installFakeBridge(async (command) =>
      command === 'get_today_overview' ? { person_count: 3 } : { items: [], total: 0 },
    );
    startTodayLoads();
    expect(bridge.invoke.mock.calls.map(([command, args]) => [command, args])).toEqual([
      // The user's own day, whose pending reminders are today's.
      ['get_today_overview', { query: localDayBoundsOf() }],
      ['list_persons', { query: TODAY_PEOPLE_QUERY }],
    ]);
    await expect(earlyOr('overview', () => Promise.reject(new Error('asked again')))).resolves.toEqual({
      person_count: 3,
    });
    // Taken: the next load is the page's own.
    await expect(earlyOr('overview', async () => ({ person_count: 4 }) as never)).resolves.toEqual({
      person_count: 4,
    });
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  const cases: { name: string; fails: boolean; age: number; own: boolean }[] = [
    { name: 'a fresh answer is shown', fails: false, age: 0, own: false },
    { name: 'a failed answer is asked for again', fails: true, age: 0, own: true },
    { name: 'an old answer is asked for again', fails: false, age: EARLY_LOAD_FRESH_MS + 1, own: true },
  ];
  it.each(cases)('$name', async ({ fails, age, own }) => {
    installFakeBridge(async () => (fails ? Promise.reject({ code: 'workspace_unavailable' }) : { items: [1] }));
    startTodayLoads(Date.now() - age);
    await expect(earlyOr('people', async () => ({ items: [2] }) as never)).resolves.toEqual({ items: own ? [2] : [1] });
  });
});
