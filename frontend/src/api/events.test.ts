import { afterEach, describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { invalidatedKeys, subscribeBackendEvents } from './events';
import { installFakeBridge, removeFakeBridge } from './testBridge';

afterEach(removeFakeBridge);

describe('invalidatedKeys', () => {
  const cases: { name: string; payload: unknown; expected: string[] }[] = [
    { name: 'people maps to persons', payload: { domains: ['people'] }, expected: ['persons'] },
    { name: 'duplicates removed', payload: { domains: ['people', 'persons', 'tags'] }, expected: ['persons', 'tags'] },
    { name: 'unknown names used unchanged', payload: { domains: ['avatars'] }, expected: ['avatars'] },
    { name: 'empty names dropped', payload: { domains: [''] }, expected: [] },
    { name: 'no list', payload: { domains: 'people' }, expected: [] },
    { name: 'null payload', payload: null, expected: [] },
  ];
  for (const c of cases) it(c.name, () => expect(invalidatedKeys(c.payload)).toEqual(c.expected));
});

describe('subscribeBackendEvents', () => {
  function client() {
    const queryClient = new QueryClient();
    for (const key of [['persons', { q: 'a' }], ['personsX'], ['tags'], ['pending-operations'], ['profile']]) {
      queryClient.setQueryData(key, 1);
    }
    const stale = () =>
      queryClient
        .getQueryCache()
        .getAll()
        .filter((q) => q.state.isInvalidated)
        .map((q) => JSON.stringify(q.queryKey))
        .sort();
    return { queryClient, stale };
  }

  it('invalidates the entries under the named domains, and the outbox on persistence changes', async () => {
    const { emit } = installFakeBridge();
    const { queryClient, stale } = client();
    const end = subscribeBackendEvents(queryClient);
    await Promise.resolve();
    emit('domain-invalidated', { domains: ['people'] });
    expect(stale()).toEqual(['["persons",{"q":"a"}]']);
    emit('persistence-changed', { committed: ['a'], still_pending: [] });
    expect(stale()).toEqual(['["pending-operations"]', '["persons",{"q":"a"}]']);
    end();
  });

  it('ends both subscriptions, also one that completes after the end', async () => {
    const { handlers } = installFakeBridge();
    const end = subscribeBackendEvents(new QueryClient());
    end();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(handlers.size).toBe(0);
  });

  it('subscribes to nothing outside the shell', () => {
    expect(() => subscribeBackendEvents(new QueryClient())()).not.toThrow();
  });
});
