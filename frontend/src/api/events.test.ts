import { afterEach, describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { RECORDS_CHANGED_EVENT } from '../lib/recordsChanged';
import { MUTATION_RESULT_EVENT } from './client';
import { entityNumberOfPath, invalidatedKeys, OWN_WRITE_ECHO_MS, OwnWrites, subscribeBackendEvents } from './events';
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

describe('entityNumberOfPath', () => {
  const cases: { name: string; path: string; expected: number | null }[] = [
    // 0x0123456789abcdef cut to 53 bits.
    { name: 'a person file', path: 'people/01234567-89ab-cdef-8123-456789abcdef.md', expected: 0x03456789abcdef },
    {
      name: 'a reminder file',
      path: 'reminders/ffffffff-ffff-4fff-8fff-ffffffffffff.json',
      expected: 0x1fffffffff4fff,
    },
    { name: 'zero counts as one', path: 'tags/ffe00000-0000-0000-8000-000000000001.json', expected: 1 },
    { name: 'the profile has no number', path: 'profile/profile.md', expected: null },
    { name: 'a file at the top', path: 'kithward.workspace.json', expected: null },
    { name: 'a file deeper down', path: 'people/x/01234567-89ab-cdef-8123-456789abcdef.md', expected: null },
  ];
  for (const c of cases) it(c.name, () => expect(entityNumberOfPath(c.path)).toBe(c.expected));
});

describe('OwnWrites', () => {
  const mine = 'reminders/00000000-0000-0005-8000-000000000000.json';
  const other = 'reminders/00000000-0000-0006-8000-000000000000.json';
  const cases: { name: string; paths: string[]; after: number; covered: boolean }[] = [
    { name: 'only the page’s own file, soon after', paths: [mine, mine], after: 1_500, covered: true },
    { name: 'its own file and another', paths: [mine, other], after: 1_500, covered: false },
    { name: 'another file alone', paths: [other], after: 10, covered: false },
    { name: 'its own file, too long after', paths: [mine], after: OWN_WRITE_ECHO_MS + 1, covered: false },
    { name: 'no paths at all', paths: [], after: 10, covered: false },
    { name: 'a file without a number', paths: ['profile/profile.md'], after: 10, covered: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const own = new OwnWrites();
      own.note(5, 1_000);
      expect(own.covers(c.paths, 1_000 + c.after)).toBe(c.covered);
    });
  }
});

describe('records changed from the back end', () => {
  it('signals a change it did not make, and not the report of its own write', async () => {
    const { emit } = installFakeBridge();
    let clock = 50_000;
    const end = subscribeBackendEvents(new QueryClient(), () => clock);
    await Promise.resolve();
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(RECORDS_CHANGED_EVENT, listener);
    try {
      const path = 'reminders/00000000-0000-0007-8000-000000000000.json';
      window.dispatchEvent(
        new CustomEvent(MUTATION_RESULT_EVENT, {
          detail: { data: { id: 7 }, persistence: 'committed', warnings: [] },
        }),
      );
      clock += 2_000;
      emit('workspace-changed', { entity_kinds: ['reminders'], origin: 'external', paths: [path] });
      expect(seen).toEqual([]);
      emit('workspace-changed', { entity_kinds: ['people'], origin: 'external', paths: ['people/a.md'] });
      emit('persistence-changed', { committed: [], still_pending: [] });
      expect(seen).toEqual([{ domains: ['people'] }, { domains: [] }]);
    } finally {
      window.removeEventListener(RECORDS_CHANGED_EVENT, listener);
      end();
    }
  });
});
