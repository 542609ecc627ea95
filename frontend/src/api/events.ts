// The back end's events: they invalidate entries of the page's query cache, and a change
// of the workspace that the page did not make itself becomes the page's "records changed"
// signal, on which every loaded view loads again (lib/recordsChanged).
import type { QueryClient } from '@tanstack/react-query';
import { announceRecordsChanged } from '../lib/recordsChanged';
import { isDesktopShell } from './bridge';
import { MUTATION_RESULT_EVENT } from './client';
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

const UUID_FILE = /^[^/]+\/([0-9a-f]{8})-?([0-9a-f]{4})-?([0-9a-f]{4})[0-9a-f-]*\.[a-z]+$/i;
const NUMBER_MASK = (1n << 53n) - 1n;

// The number the page uses as an entity's id (the first eight bytes of its UUID read
// big-endian, cut to 53 bits, 0 counted as 1), read from the path of a changed entity file,
// "<folder>/<uuid>.<ext>"; null for any other path.
export function entityNumberOfPath(path: string): number | null {
  const match = UUID_FILE.exec(path);
  if (!match) return null;
  const number = Number(BigInt(`0x${match[1]}${match[2]}${match[3]}`) & NUMBER_MASK);
  return number === 0 ? 1 : number;
}

// How long after one of the page's own writes the watcher's report of the file is taken
// for that write: the watcher looks every 2 s, and a loaded machine may be late.
export const OWN_WRITE_ECHO_MS = 10_000;

// The page's own recent writes by entity number. The watcher reports every change of a
// file, the program's own writes included; a view has already loaded again after its own
// write, so a report that names only files the page just wrote changes nothing on screen.
export class OwnWrites {
  private readonly written = new Map<number, number>();

  note(id: number, at: number): void {
    this.written.set(id, at);
  }

  // True when every path names an entity the page wrote within OWN_WRITE_ECHO_MS before `at`.
  covers(paths: readonly string[], at: number): boolean {
    for (const [id, when] of this.written) if (at - when > OWN_WRITE_ECHO_MS) this.written.delete(id);
    if (paths.length === 0) return false;
    return paths.every((path) => {
      const id = entityNumberOfPath(path);
      return id !== null && this.written.has(id);
    });
  }
}

function writtenId(envelope: unknown): number | null {
  const data = (envelope as { data?: unknown } | null)?.data;
  const id = (data as { id?: unknown } | null)?.id;
  return typeof id === 'number' && Number.isSafeInteger(id) ? id : null;
}

function changedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === 'string') : [];
}

function changedDomains(payload: unknown): string[] {
  const kinds = (payload as { entity_kinds?: unknown } | null)?.entity_kinds;
  return Array.isArray(kinds) ? kinds.filter((kind): kind is string => typeof kind === 'string') : [];
}

// Subscribes to "workspace-changed", "domain-invalidated" and "persistence-changed" (inside
// the desktop shell only). The returned function ends them all, also when a subscription
// completes later.
export function subscribeBackendEvents(queryClient: QueryClient, now: () => number = Date.now): () => void {
  if (!isDesktopShell()) return () => {};
  let ended = false;
  const active: UnlistenFn[] = [];
  const own = new OwnWrites();
  const noteWrite = (event: Event) => {
    const id = writtenId((event as CustomEvent<unknown>).detail);
    if (id !== null) own.note(id, now());
  };
  window.addEventListener(MUTATION_RESULT_EVENT, noteWrite);
  active.push(() => window.removeEventListener(MUTATION_RESULT_EVENT, noteWrite));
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
    subscribeEvent('workspace-changed', (payload) => {
      if (own.covers(changedPaths(payload), now())) return;
      announceRecordsChanged({ domains: changedDomains(payload) });
    }),
  );
  keep(
    subscribeEvent('persistence-changed', () => {
      void queryClient.invalidateQueries({ queryKey: ['pending-operations'] });
      // Queued writes reached the workspace (or failed again): what the views show may differ.
      announceRecordsChanged({ domains: [] });
    }),
  );
  return () => {
    ended = true;
    active.splice(0).forEach((unlisten) => unlisten());
  };
}
