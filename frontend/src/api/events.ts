// The back end's events invalidate the page's query cache: a change of workspace folders
// ("domain-invalidated") stales exactly the answers read from them, unless it is only the
// watcher's report of the page's own writes, which invalidated them already (./queries).
import type { QueryClient } from '@tanstack/react-query';
import { isDesktopShell, STREAM_REOPENED } from './bridge';
import { isMutationEnvelope, onCommandAnswered } from './client';
import { DOMAINS, invalidateDomains } from './queries';
import { subscribeEvent } from './shellServices';
import type { UnlistenFn } from './bridge';

// The folders other than the records' own that hold what the page reads.
const FOLDER_DOMAINS: Readonly<Record<string, readonly string[]>> = {
  attachments: ['archives'],
  // Tombstones come with the removal of the record's own file.
  system: [],
};

// The domains of the query layer a "domain-invalidated" payload names: a records folder
// as itself, a folder of the page's files as the records they belong to, and any other
// name (a file at the top of the workspace) as every domain.
export function invalidatedDomains(payload: unknown): string[] {
  const folders = (payload as { domains?: unknown } | null)?.domains;
  if (!Array.isArray(folders)) return [];
  const domains = new Set<string>();
  for (const folder of folders) {
    if (typeof folder !== 'string' || folder === '') continue;
    const known: readonly string[] = DOMAINS;
    const mapped = known.includes(folder)
      ? [folder]
      : Object.prototype.hasOwnProperty.call(FOLDER_DOMAINS, folder)
        ? FOLDER_DOMAINS[folder]
        : DOMAINS;
    for (const domain of mapped) domains.add(domain);
  }
  return [...domains];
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
// file, the program's own writes included; the write itself invalidated what it changed,
// so a report that names only files the page just wrote changes nothing on screen.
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

function writtenId(answer: unknown): number | null {
  if (!isMutationEnvelope(answer)) return null;
  const id = (answer.data as { id?: unknown } | null)?.id;
  return typeof id === 'number' && Number.isSafeInteger(id) ? id : null;
}

function changedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === 'string') : [];
}

// Subscribes to "workspace-changed", "domain-invalidated" and "persistence-changed" (inside
// the desktop shell only). The watcher sends each batch as "workspace-changed" (with its
// paths) followed by "domain-invalidated" (its folders): the first tells whether the batch
// is only the echo of the page's own writes, and the second is then passed over. The
// returned function ends them all, also when a subscription completes later.
export function subscribeBackendEvents(queryClient: QueryClient, now: () => number = Date.now): () => void {
  if (!isDesktopShell()) return () => {};
  let ended = false;
  const active: UnlistenFn[] = [];
  const own = new OwnWrites();
  active.push(
    onCommandAnswered((_command, answer) => {
      const id = writtenId(answer);
      if (id !== null) own.note(id, now());
    }),
  );
  let echo = false;
  const keep = (pending: Promise<UnlistenFn>) =>
    pending.then(
      (unlisten) => {
        if (ended) unlisten();
        else active.push(unlisten);
      },
      (error) => console.error('[events]', error),
    );
  keep(
    subscribeEvent('workspace-changed', (payload) => {
      echo = own.covers(changedPaths(payload), now());
    }),
  );
  keep(
    subscribeEvent('domain-invalidated', (payload) => {
      const skip = echo;
      echo = false;
      if (!skip) void invalidateDomains(queryClient, invalidatedDomains(payload));
    }),
  );
  keep(
    subscribeEvent(STREAM_REOPENED, () => {
      // The stream was down for a while (the program was busy or restarted): what it said
      // meanwhile is lost, so every answer held may be out of date.
      echo = false;
      void invalidateDomains(queryClient, DOMAINS);
    }),
  );
  keep(
    subscribeEvent('persistence-changed', () => {
      void queryClient.invalidateQueries({ queryKey: ['pending-operations'] });
      // Queued writes reached the workspace (or failed again): any answer may differ.
      void invalidateDomains(queryClient, DOMAINS);
    }),
  );
  return () => {
    ended = true;
    active.splice(0).forEach((unlisten) => unlisten());
  };
}
