import { afterEach, describe, expect, it, vi } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { personsQuery } from '../../api/queries';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { localDayBoundsOf } from '../../lib/days';
import { EARLY_LOAD_FRESH_MS, startTodayLoads, TODAY_PEOPLE_QUERY } from './earlyLoads';

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

// The page's own read of the first persons: what TodayPage asks with.
const pageRead = (client: QueryClient) =>
  client.fetchQuery({ ...personsQuery(TODAY_PEOPLE_QUERY), staleTime: EARLY_LOAD_FRESH_MS });

describe('the today page takes its early loads', () => {
  it('asks for the overview and the first persons at once, under the page’s own keys', async () => {
    const { bridge } = installFakeBridge(async (command) =>
      command === 'get_today_overview' ? { person_count: 3 } : { items: [], total: 0 },
    );
    const client = new QueryClient();
    startTodayLoads(client);
    expect(bridge.invoke.mock.calls.map(([command, args]) => [command, args])).toEqual([
      // The user's own day, whose pending reminders are today's.
      ['get_today_overview', { query: localDayBoundsOf() }],
      ['list_persons', { query: TODAY_PEOPLE_QUERY }],
    ]);
    await expect(pageRead(client)).resolves.toEqual({ items: [], total: 0 });
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  const cases: { name: string; fails: boolean; age: number; own: boolean }[] = [
    { name: 'a fresh answer is shown', fails: false, age: 0, own: false },
    { name: 'a failed answer is asked for again', fails: true, age: 0, own: true },
    { name: 'an old answer is asked for again', fails: false, age: EARLY_LOAD_FRESH_MS + 1, own: true },
  ];
  it.each(cases)('$name', async ({ fails, age, own }) => {
    let calls = 0;
    installFakeBridge(async () => {
      calls += 1;
      if (calls <= 2 && fails) return Promise.reject({ code: 'workspace_unavailable', message: 'x', retryable: true });
      return { items: [calls <= 2 ? 1 : 2] };
    });
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    vi.useFakeTimers({ toFake: ['Date'] });
    startTodayLoads(client);
    await vi.waitFor(() => expect(client.isFetching()).toBe(0));
    vi.setSystemTime(Date.now() + age);
    await expect(pageRead(client)).resolves.toEqual({ items: [own ? 2 : 1] });
  });
});
