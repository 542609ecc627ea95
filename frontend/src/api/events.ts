// The back end's events that invalidate entries of the page's query cache.
import type { QueryClient } from '@tanstack/react-query';
import { isDesktopShell } from './bridge';
import { subscribeEvent } from './shellServices';
import type { UnlistenFn } from './bridge';

// Event domain (a workspace folder name) → the first element of the query keys it stales.
export const DOMAIN_QUERY_KEYS: Readonly<Record<string, string>> = {
  people: 'persons',
  persons: 'persons',
  organizations: 'organizations',
  tags: 'tags',
  'relationship-types': 'relationship-types',
  relationships: 'relationships',
  interactions: 'interactions',
  reminders: 'reminders',
  projects: 'projects',
  archives: 'archives',
  profile: 'profile',
};

// The distinct query-key heads a "domain-invalidated" payload names.
export function invalidatedKeys(payload: unknown): string[] {
  const domains = (payload as { domains?: unknown } | null)?.domains;
  if (!Array.isArray(domains)) return [];
  const keys = new Set<string>();
  for (const domain of domains) {
    if (typeof domain !== 'string') continue;
    const key = Object.prototype.hasOwnProperty.call(DOMAIN_QUERY_KEYS, domain) ? DOMAIN_QUERY_KEYS[domain] : domain;
    if (key) keys.add(key);
  }
  return [...keys];
}

// Subscribes to "domain-invalidated" and "persistence-changed" (inside the desktop shell
// only). The returned function ends both, also when a subscription completes later.
export function subscribeBackendEvents(queryClient: QueryClient): () => void {
  if (!isDesktopShell()) return () => {};
  let ended = false;
  const active: UnlistenFn[] = [];
  const keep = (pending: Promise<UnlistenFn>) =>
    pending.then(
      (unlisten) => {
        if (ended) unlisten();
        else active.push(unlisten);
      },
      (error) => console.error('[events]', error),
    );
  keep(
    subscribeEvent('domain-invalidated', (payload) => {
      const keys = invalidatedKeys(payload);
      if (keys.length === 0) return;
      void queryClient.invalidateQueries({
        predicate: (query) => typeof query.queryKey[0] === 'string' && keys.includes(query.queryKey[0]),
      });
    }),
  );
  keep(
    subscribeEvent('persistence-changed', () => {
      void queryClient.invalidateQueries({ queryKey: ['pending-operations'] });
    }),
  );
  return () => {
    ended = true;
    active.splice(0).forEach((unlisten) => unlisten());
  };
}
