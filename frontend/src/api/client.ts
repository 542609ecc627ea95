// The page's one road to the back end. Three layers: the raw invoke (only checks that the
// page runs inside the desktop shell), the direct caller (cleans list filters, unwraps
// write envelopes, turns rejections into errors) and the path caller (a REST-like path
// under "/api/" mapped onto a command name). Views never call these: they call the
// wrappers in ./index, which sit on top. Each caller takes a command's name, and the
// command table (./commands) gives its arguments' and its reply's types: no caller names
// the shape of an answer.
import { invoke, isDesktopShell } from './bridge';
import type { Answer, ArgsParameter, CommandName, PayloadOf, Reply, ShellCommands } from './commands';
import type { Commands } from './records.generated';

export { isDesktopShell };

export type ErrorCode =
  | 'validation'
  | 'not_found'
  | 'conflict'
  | 'workspace_unavailable'
  | 'permission_denied'
  | 'corrupt_data'
  | 'unsupported'
  | 'internal';

// A failure reported by a command, with the back end's code, flag and context.
export class CommandError extends Error {
  readonly code: ErrorCode;
  readonly retryable: boolean;
  readonly context: Record<string, unknown>;

  constructor(init: { message: string; code: ErrorCode; retryable: boolean; context?: Record<string, unknown> }) {
    super(init.message);
    this.name = 'CommandError';
    this.code = init.code;
    this.retryable = init.retryable;
    this.context = init.context ?? {};
  }
}

// Said when the page is opened without the desktop shell (a plain browser tab).
export const OUTSIDE_SHELL_MESSAGE = '应用需要在暖邻桌面环境中运行。';

// A write's envelope as the command table prints it (every write answers the same one),
// around any data.
export interface MutationEnvelope<T = unknown> extends Omit<Commands['delete_person']['reply'], 'data'> {
  data: T;
}

export interface Paginated<T> {
  items: T[];
  total: number;
  limit: number;
  offset: number;
}

export function isMutationEnvelope(value: unknown): value is MutationEnvelope {
  return (
    value !== null && typeof value === 'object' && 'data' in value && 'persistence' in value && 'warnings' in value
  );
}

// A write envelope becomes its data; any other value passes unchanged.
export function unwrapMutationResult(value: unknown): unknown {
  return isMutationEnvelope(value) ? value.data : value;
}

// Told of every command that succeeded, with its answer as it came (a write's envelope
// whole), before the caller goes on: the query layer invalidates what a write changed,
// the event subscription notes the page's own writes.
export type AnsweredListener = (command: string, answer: unknown) => void;
const answeredListeners = new Set<AnsweredListener>();

export function onCommandAnswered(listener: AnsweredListener): () => void {
  answeredListeners.add(listener);
  return () => answeredListeners.delete(listener);
}

function isCommandErrorValue(
  value: unknown,
): value is { code: ErrorCode; message: string; retryable: boolean; context?: unknown } {
  return value !== null && typeof value === 'object' && 'code' in value && 'message' in value && 'retryable' in value;
}

export function toCommandError(value: {
  code: ErrorCode;
  message: string;
  retryable: boolean;
  context?: unknown;
}): CommandError {
  const context =
    value.context !== null && typeof value.context === 'object' ? (value.context as Record<string, unknown>) : {};
  return new CommandError({
    message: String(value.message),
    code: value.code,
    retryable: value.retryable === true,
    context,
  });
}

// Every command the raw invoke may send: the back end's and the shell's own.
type Invokable = Commands & ShellCommands;
type InvokableName = keyof Invokable;

// Sends a command and tells the listeners of its answer.
async function send(command: string, args: Record<string, unknown>): Promise<unknown> {
  const answer = await invoke(command, args);
  for (const listener of answeredListeners) listener(command, answer);
  return answer;
}

// The raw invoke: the shell's answer and rejection exactly as they come.
export async function invokeCommand<C extends InvokableName>(
  command: C,
  ...[args]: Record<string, never> extends Invokable[C]['args']
    ? [args?: Invokable[C]['args']]
    : [args: Invokable[C]['args']]
): Promise<Invokable[C]['reply']> {
  // The bridge hands back the JSON as the back end wrote it from this command's description.
  return (await send(command, args ?? {})) as Invokable[C]['reply'];
}

// A copy of a list filter without the members a view left unset (undefined or empty
// text); null, 0 and false are real filter values and stay.
export function cleanQuery(query: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === '') continue;
    out[key] = value;
  }
  return out;
}

function outsideShell(): Error {
  return new Error(OUTSIDE_SHELL_MESSAGE);
}

// The direct caller: every read and a few writes.
export async function callCommand<C extends CommandName>(command: C, ...[args]: ArgsParameter<C>): Promise<Reply<C>> {
  if (!isDesktopShell()) throw outsideShell();
  const sent: Record<string, unknown> = { ...(args ?? {}) };
  if (sent.query !== null && typeof sent.query === 'object' && !Array.isArray(sent.query)) {
    sent.query = cleanQuery(sent.query as Record<string, unknown>);
  }
  let result: Answer<C>;
  try {
    result = (await send(command, sent)) as Answer<C>;
  } catch (error) {
    if (isCommandErrorValue(error)) throw toCommandError(error);
    if (typeof error === 'string') throw new Error(error);
    throw error;
  }
  return unwrapMutationResult(result) as Reply<C>;
}

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';

// Paths whose command does not follow from the derivation rules (or is named otherwise).
export const COMMAND_PATHS: Readonly<Record<string, Partial<Record<Method, string>>>> = {
  'today/overview': { GET: 'get_today_overview' },
  'workspace/status': { GET: 'get_workspace_status' },
  'workspace/preview': { POST: 'preview_workspace' },
  'workspace/open': { POST: 'open_workspace' },
  'workspace/create': { POST: 'create_workspace' },
  'workspace/initialize': { POST: 'initialize_workspace' },
  'workspace/rescan': { POST: 'rescan_workspace' },
  'persons/batch': { POST: 'batch_update_persons' },
  'reminders/today': { GET: 'list_today_reminders' },
  'reminders/overdue': { GET: 'list_overdue_reminders' },
  'reminders/complete': { POST: 'complete_reminder' },
  'reminders/snooze': { POST: 'snooze_reminder' },
  'reminders/ignore': { POST: 'ignore_reminder' },
  'gamification/achievements': { GET: 'get_achievements', POST: 'check_achievements' },
  'gamification/streak': { GET: 'get_streak', POST: 'tick_streak' },
  'gamification/insights': { GET: 'get_insights' },
  'gamification/heatmap': { GET: 'get_heatmap' },
  'gamification/mood-stats': { GET: 'get_mood_stats' },
  graph: { GET: 'get_graph' },
  'graph/ego': { GET: 'get_ego_graph' },
  'profile/owner': { GET: 'get_owner_profile', PUT: 'update_owner_profile' },
  'archives/text': { POST: 'create_text_archive' },
  'archives/upload': { POST: 'create_upload_archive' },
  'social/network-stats': { GET: 'get_network_stats' },
  'social/bridge-people': { GET: 'get_bridge_people' },
  'data/import/persons-vcard/preview': { POST: 'preview_vcard_import' },
  'data/import/persons-contacts/preview': { POST: 'preview_contacts_import' },
  'data/import/persons-vcard/apply': { POST: 'apply_vcard_import' },
};

function pathKey(path: string): string {
  const withoutPrefix = path.startsWith('/api/') ? path.slice('/api/'.length) : path;
  const query = withoutPrefix.indexOf('?');
  return query === -1 ? withoutPrefix : withoutPrefix.slice(0, query);
}

// The command a method and path stand for, or null.
export function resolveCommandName(path: string, method: string): string | null {
  const key = pathKey(path);
  const upper = method.toUpperCase() as Method;
  const explicit = Object.prototype.hasOwnProperty.call(COMMAND_PATHS, key) ? COMMAND_PATHS[key][upper] : undefined;
  if (explicit) return explicit;
  const segments = key.split('/');
  const singular = (word: string) => word.slice(0, -1);
  if (segments.length === 2 && segments[1] !== '') {
    const noun = singular(segments[0]);
    if (upper === 'GET') return `get_${noun}`;
    if (upper === 'PUT') return `update_${noun}`;
    if (upper === 'DELETE') return `delete_${noun}`;
    return null;
  }
  if (segments.length === 3 && segments[1] !== '' && segments[2] !== '') {
    const noun = singular(segments[0]);
    if (upper === 'GET') return `get_${noun}_${segments[2]}`;
    if (upper === 'POST') return `${segments[2]}_${noun}`;
    return null;
  }
  if (segments.length === 1) {
    if (upper === 'GET') return `list_${segments[0]}`;
    if (upper === 'POST') return `create_${singular(segments[0])}`;
  }
  return null;
}

// The arguments a path call sends: the numeric id of the path's second segment, the
// non-empty query parameters of a GET, and the parsed body as the payload.
export function pathArguments(path: string, method: string, body?: string): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  const segments = pathKey(path).split('/');
  if (segments.length >= 2 && /^[0-9]+$/.test(segments[1])) args.id = Number(segments[1]);
  const mark = path.indexOf('?');
  if (mark !== -1 && method.toUpperCase() === 'GET') {
    const query: Record<string, string> = {};
    new URLSearchParams(path.slice(mark + 1)).forEach((value, name) => {
      if (value !== '') query[name] = value;
      else delete query[name];
    });
    if (Object.keys(query).length > 0) args.query = query;
  }
  if (typeof body === 'string') args.payload = JSON.parse(body);
  return args;
}

// The path caller: most writes. What it answers is known only from the path: the wrappers
// call it through requestCommand, which names the command the path must stand for.
export async function apiRequest(path: string, init: { method?: string; body?: string } = {}): Promise<unknown> {
  if (!isDesktopShell()) throw outsideShell();
  const method = init.method ?? 'GET';
  const command = resolveCommandName(path, method);
  if (command === null) throw unmapped(method, path);
  let result: unknown;
  try {
    result = await send(command, pathArguments(path, method, init.body));
  } catch (error) {
    if (isCommandErrorValue(error)) throw toCommandError(error);
    throw error;
  }
  return unwrapMutationResult(result);
}

function unmapped(method: string, path: string): CommandError {
  return new CommandError({
    code: 'unsupported',
    message: `未映射的 Desktop 命令：${method} ${path}`,
    retryable: false,
  });
}

// A path call that must reach `command`: its payload and reply are that command's, and a
// path that maps onto another command is refused before anything is sent.
export async function requestCommand<C extends CommandName>(
  command: C,
  method: Method,
  path: string,
  payload?: PayloadOf<C>,
): Promise<Reply<C>> {
  if (resolveCommandName(path, method) !== command) throw unmapped(method, path);
  const init = payload === undefined ? { method } : { method, body: JSON.stringify(payload) };
  return (await apiRequest(path, init)) as Reply<C>;
}
