import { afterEach, describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { callCommand } from './client';
import { STREAM_REOPENED } from './bridge';
import { entityNumberOfPath, invalidatedDomains, OWN_WRITE_ECHO_MS, OwnWrites, subscribeBackendEvents } from './events';
import { DOMAINS } from './queries';
import { installFakeBridge, removeFakeBridge } from './testBridge';

afterEach(removeFakeBridge);

describe('invalidatedDomains', () => {
  const cases: { name: string; payload: unknown; expected: readonly string[] }[] = [
    { name: 'a records folder is its domain', payload: { domains: ['people'] }, expected: ['people'] },
    { name: 'duplicates removed', payload: { domains: ['tags', 'people', 'tags'] }, expected: ['tags', 'people'] },
    { name: 'attachments belong to archives', payload: { domains: ['attachments'] }, expected: ['archives'] },
    { name: 'tombstones come with their record', payload: { domains: ['system', 'tags'] }, expected: ['tags'] },
    {
      name: 'a file at the top may change anything',
      payload: { domains: ['kithward.workspace.json'] },
      expected: DOMAINS,
    },
    { name: 'empty names dropped', payload: { domains: [''] }, expected: [] },
    { name: 'no list', payload: { domains: 'people' }, expected: [] },
    { name: 'null payload', payload: null, expected: [] },
  ];
  for (const c of cases) it(c.name, () => expect(invalidatedDomains(c.payload)).toEqual(c.expected));
});

// A client holding one answer under each of the heads the views ask with.
function client() {
  const queryClient = new QueryClient();
  const keys = [
    ['persons', { limit: 20 }],
    ['person', 5],
    ['person-profile', 5],
    ['tags', { limit: 300 }],
    ['relationship-types', { limit: 300 }],
    ['reminders', { status: 'pending' }],
    ['archives', { limit: 50 }],
    ['today-overview', { date_from: 'a', date_to: 'b' }],
    ['graph'],
    ['achievements'],
    ['public-card-qr', { name: 'x' }],
    ['pending-operations'],
  ];
  for (const key of keys) queryClient.setQueryData(key, 1);
  const stale = () =>
    queryClient
      .getQueryCache()
      .getAll()
      .filter((q) => q.state.isInvalidated)
      .map((q) => String(q.queryKey[0]))
      .sort();
  return { queryClient, stale };
}

describe('subscribeBackendEvents', () => {
  // Every answer the records of a whole workspace make up.
  const WHOLE = ['graph', 'person-profile', 'today-overview'];
  const cases: { name: string; domains: string[]; stale: string[] }[] = [
    { name: 'a tag file', domains: ['tags'], stale: [...WHOLE, 'achievements', 'persons', 'tags'] },
    {
      name: 'a person file',
      domains: ['people'],
      stale: [...WHOLE, 'achievements', 'archives', 'person', 'persons', 'reminders', 'tags'],
    },
    { name: 'an attachment', domains: ['attachments'], stale: [...WHOLE, 'achievements', 'archives'] },
    {
      name: 'a relationship type',
      domains: ['relationship-types'],
      stale: [...WHOLE, 'achievements', 'relationship-types'],
    },
    { name: 'a tombstone alone', domains: ['system'], stale: [] },
  ];
  for (const c of cases) {
    it(`a change of ${c.name} invalidates exactly the answers read from it`, async () => {
      const { emit } = installFakeBridge();
      const { queryClient, stale } = client();
      const end = subscribeBackendEvents(queryClient);
      await Promise.resolve();
      emit('workspace-changed', { entity_kinds: c.domains, origin: 'external', paths: [`${c.domains[0]}/x.json`] });
      emit('domain-invalidated', { domains: c.domains });
      expect(stale()).toEqual([...c.stale].sort());
      end();
    });
  }

  it('passes over the report of the page’s own write, not a change it did not make', async () => {
    const { emit } = installFakeBridge(async () => ({ data: { id: 7 }, persistence: 'committed', warnings: [] }));
    let clock = 50_000;
    const { queryClient, stale } = client();
    const end = subscribeBackendEvents(queryClient, () => clock);
    await Promise.resolve();
    await callCommand('update_reminder', {
      id: 7,
      payload: { title: '回电话', reminder_type: 'custom', due_at: '2025-01-02T01:00:00.000Z' },
    });
    // The write itself invalidated what it changed; it is fetched again here.
    for (const query of queryClient.getQueryCache().getAll()) queryClient.setQueryData(query.queryKey, 1);
    clock += 2_000;
    const own = 'reminders/00000000-0000-0007-8000-000000000000.json';
    emit('workspace-changed', { entity_kinds: ['reminders'], origin: 'external', paths: [own] });
    emit('domain-invalidated', { domains: ['reminders'] });
    expect(stale()).toEqual([]);
    emit('workspace-changed', { entity_kinds: ['reminders'], origin: 'external', paths: [own, 'reminders/b.json'] });
    emit('domain-invalidated', { domains: ['reminders'] });
    expect(stale()).toEqual(['achievements', 'graph', 'person-profile', 'reminders', 'today-overview']);
    end();
  });

  it('invalidates every answer and the outbox when queued writes reach the workspace', async () => {
    const { emit } = installFakeBridge();
    const { queryClient, stale } = client();
    const end = subscribeBackendEvents(queryClient);
    await Promise.resolve();
    emit('persistence-changed', { committed: ['a'], still_pending: [] });
    expect(stale()).toEqual(
      [
        'achievements',
        'archives',
        'graph',
        'pending-operations',
        'person',
        'person-profile',
        'persons',
        'relationship-types',
        'reminders',
        'tags',
        'today-overview',
      ].sort(),
    );
    end();
  });

  it('invalidates every answer when the event stream was lost and is open again', async () => {
    const { emit } = installFakeBridge();
    const { queryClient, stale } = client();
    const end = subscribeBackendEvents(queryClient);
    await Promise.resolve();
    emit(STREAM_REOPENED, null);
    expect(stale()).toEqual(
      [
        'achievements',
        'archives',
        'graph',
        'person',
        'person-profile',
        'persons',
        'relationship-types',
        'reminders',
        'tags',
        'today-overview',
      ].sort(),
    );
    end();
  });

  it('ends every subscription, also one that completes after the end', async () => {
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
