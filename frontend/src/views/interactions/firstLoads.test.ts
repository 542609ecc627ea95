import { afterEach, describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { personsQuery, remindersQuery } from '../../api/queries';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import {
  listPagesQuery,
  openingFilters,
  PENDING_REMINDERS,
  PERSON_CHOICES,
  startInteractionsLoads,
} from './firstLoads';

afterEach(() => {
  removeFakeBridge();
  window.history.replaceState(null, '', '/');
});

describe('the log asks for its first answers as its route is entered', () => {
  const cases = [
    { name: 'the whole log', address: '/interactions', person: '', date: '' },
    {
      name: 'one person and day from the address',
      address: '/interactions?person=12&date=2024-05-01',
      person: '12',
      date: '2024-05-01',
    },
    {
      name: 'an unusable person and date are no filter',
      address: '/interactions?person=abc&date=2024-13-01',
      person: '',
      date: '',
    },
  ];
  it.each(cases)('$name, under the keys the page reads', async ({ address, person, date }) => {
    window.history.replaceState(null, '', address);
    const { bridge } = installFakeBridge(async () => ({ items: [], total: 0 }));
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 30_000 } } });
    startInteractionsLoads(client);
    expect(openingFilters()).toEqual({ q: '', personFilter: person, typeFilter: '', dateFilter: date });
    await expect(client.fetchInfiniteQuery(listPagesQuery(openingFilters()))).resolves.toEqual({
      pages: [[]],
      pageParams: [0],
    });
    await expect(client.fetchQuery(remindersQuery(PENDING_REMINDERS))).resolves.toEqual({ items: [], total: 0 });
    await expect(client.fetchQuery(personsQuery(PERSON_CHOICES))).resolves.toEqual({ items: [], total: 0 });
    // The page's reads found what the route's entry asked for: nothing was asked twice.
    expect(bridge.invoke.mock.calls.map(([command]) => command).sort()).toEqual([
      'list_interactions',
      'list_persons',
      'list_reminders',
    ]);
    const listArgs = bridge.invoke.mock.calls.find(([command]) => command === 'list_interactions')?.[1] as {
      query: Record<string, unknown>;
    };
    expect(listArgs.query.person_id).toBe(person === '' ? undefined : 12);
    expect(listArgs.query.date_from !== undefined).toBe(date !== '');
  });
});
