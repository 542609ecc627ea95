import { afterEach, describe, expect, it } from 'vitest';
import { callCommand } from './client';
import type { CommandName } from './commands';
import { queryClient, QUERY_DOMAINS, readsAny, WRITE_DOMAINS } from './queries';
import { installFakeBridge, removeFakeBridge } from './testBridge';

afterEach(() => {
  queryClient.clear();
  removeFakeBridge();
});

describe('readsAny', () => {
  const cases: { name: string; key: unknown[]; domains: string[]; reads: boolean }[] = [
    { name: 'a list of its own folder', key: ['tags', { limit: 300 }], domains: ['tags'], reads: true },
    { name: 'a list of another folder', key: ['tags', { limit: 300 }], domains: ['reminders'], reads: false },
    { name: 'a list naming records of another', key: ['persons', {}], domains: ['organizations'], reads: true },
    { name: 'the day’s overview reads every folder', key: ['today-overview', {}], domains: ['archives'], reads: true },
    { name: 'nothing changes a card’s code', key: ['public-card-qr', {}], domains: ['people'], reads: false },
    { name: 'the streak is no records folder', key: ['graph'], domains: ['gamification'], reads: false },
    { name: 'the achievements follow the streak', key: ['achievements'], domains: ['gamification'], reads: true },
    { name: 'an archive names its person', key: ['archive', 5], domains: ['people'], reads: true },
    { name: 'an unknown head reads everything', key: ['something-else'], domains: ['tags'], reads: true },
    { name: 'no domains, no change', key: ['persons', {}], domains: [], reads: false },
  ];
  for (const c of cases) it(c.name, () => expect(readsAny(c.key, c.domains)).toBe(c.reads));

  it('knows every head a write may change', () => {
    for (const domains of Object.values(WRITE_DOMAINS)) {
      for (const domain of domains) {
        expect(Object.values(QUERY_DOMAINS).some((read) => (read as readonly string[]).includes(domain))).toBe(true);
      }
    }
  });
});

describe('a write invalidates what it changed', () => {
  // Every case sends its command the same arguments: only the command's name matters here.
  const send = callCommand as (command: CommandName, args: { id: number }) => Promise<unknown>;
  const cases: { command: CommandName; stale: string[] }[] = [
    { command: 'update_tag', stale: ['achievements', 'person-profile', 'persons', 'tags', 'today-overview'] },
    { command: 'snooze_reminder', stale: ['achievements', 'person-profile', 'reminders', 'today-overview'] },
    { command: 'tick_streak', stale: ['achievements'] },
    // A read changes nothing.
    { command: 'list_tags', stale: [] },
  ];
  for (const c of cases) {
    it(`${c.command} stales ${c.stale.join(', ') || 'nothing'}`, async () => {
      installFakeBridge(async () => ({ data: { id: 1 }, persistence: 'committed', warnings: [] }));
      const keys = [
        ['persons', {}],
        ['person-profile', 3],
        ['tags', {}],
        ['reminders', {}],
        ['today-overview', {}],
        ['achievements'],
        ['public-card-qr', {}],
      ];
      for (const key of keys) queryClient.setQueryData(key, 1);
      await send(c.command, { id: 1 });
      const stale = queryClient
        .getQueryCache()
        .getAll()
        .filter((query) => query.state.isInvalidated)
        .map((query) => String(query.queryKey[0]))
        .sort();
      expect(stale).toEqual(c.stale);
    });
  }
});
