// The browser-mode bridge: commands are POSTed to /__shell/invoke with the launch's token,
// events arrive over one Server-Sent-Events stream. The token comes from the address
// fragment (#token=...) the program printed; it is kept in session storage so a reload
// keeps working after the fragment is removed from the address bar.
import type { EventHandler, ShellBridge, UnlistenFn } from './bridge';

export const TOKEN_STORAGE_KEY = 'kithward:shell-token';
export const TOKEN_HEADER = 'X-Kithward-Token';
// How a call that never reached the program rejects (the program stopped or restarts).
export const UNREACHABLE_PREFIX = 'the shell cannot be reached';

// The token in an address fragment such as "#token=abc" (other parameters allowed).
export function readToken(hash: string): string | null {
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  const token = new URLSearchParams(fragment).get('token');
  return token && token.length > 0 ? token : null;
}

// The fragment without its token, or '' when nothing else was in it.
export function stripToken(hash: string): string {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  params.delete('token');
  const rest = params.toString();
  return rest.length > 0 ? `#${rest}` : '';
}

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

// Turns the bridge's answer into the call's outcome. {"ok":true,"value":V} resolves with
// V and {"ok":false,"error":E} rejects with E unchanged; any other answer (a refusal of the
// bridge itself, a server that went away) rejects with a text.
export function decodeReply(status: number, body: string): Outcome {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { ok: false, error: body.trim() || `HTTP ${status}` };
  }
  if (parsed !== null && typeof parsed === 'object' && 'ok' in parsed) {
    const reply = parsed as { ok: unknown; value?: unknown; error?: unknown };
    if (reply.ok === true) return { ok: true, value: reply.value ?? null };
    if (reply.ok === false) return { ok: false, error: reply.error ?? null };
  }
  return { ok: false, error: `unexpected answer from the shell (HTTP ${status})` };
}

type FetchFn = (input: string, init: RequestInit) => Promise<Response>;

interface EventSourceLike {
  readonly readyState: number;
  onopen: ((this: EventSourceLike, ev: Event) => unknown) | null;
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}
type EventSourceFactory = (url: string) => EventSourceLike;

export interface HttpBridgeOptions {
  baseUrl: string;
  token: string;
  fetch?: FetchFn;
  eventSource?: EventSourceFactory;
}

const OPEN = 1;

export function createHttpBridge(options: HttpBridgeOptions): ShellBridge {
  const doFetch: FetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const makeSource: EventSourceFactory =
    options.eventSource ?? ((url) => new EventSource(url) as unknown as EventSourceLike);
  const base = options.baseUrl.replace(/\/$/, '');
  let source: EventSourceLike | null = null;
  let opened: Promise<void> | null = null;

  // One stream serves every listener; it opens on the first subscription.
  function stream(): Promise<EventSourceLike> {
    if (source === null) {
      const es = makeSource(`${base}/__shell/events?token=${encodeURIComponent(options.token)}`);
      source = es;
      opened = new Promise<void>((resolve) => {
        if (es.readyState === OPEN) {
          resolve();
          return;
        }
        es.onopen = () => resolve();
      });
    }
    const es = source;
    return (opened as Promise<void>).then(() => es);
  }

  return {
    kind: 'http',

    // Files open as addresses (a new window, an inline frame), which carry no header: the
    // token travels in the query, as for the event stream.
    fileUrl(path: string) {
      const separator = path.includes('?') ? '&' : '?';
      return `${base}${path}${separator}token=${encodeURIComponent(options.token)}`;
    },

    async invoke(command, args) {
      let response: Response;
      try {
        response = await doFetch(`${base}/__shell/invoke`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: options.token },
          body: JSON.stringify({ cmd: command, args }),
        });
      } catch (error) {
        throw `${UNREACHABLE_PREFIX}: ${String(error)}`;
      }
      const outcome = decodeReply(response.status, await response.text());
      if (outcome.ok) return outcome.value;
      throw outcome.error;
    },

    async listen(event: string, handler: EventHandler): Promise<UnlistenFn> {
      const es = await stream();
      const listener = (message: MessageEvent) => {
        let payload: unknown = null;
        try {
          payload = JSON.parse(String(message.data));
        } catch {
          payload = message.data;
        }
        handler(payload);
      };
      es.addEventListener(event, listener);
      return () => es.removeEventListener(event, listener);
    },
  };
}

interface BrowserWindowLike {
  location: { hash: string; origin: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage: { getItem(key: string): string | null; setItem(key: string, value: string): void };
  __KITHWARD_SHELL__?: ShellBridge;
}

// Installs the HTTP bridge when the page was opened with a token (or was before in this
// tab) and no native bridge is present. Answers whether a bridge is now installed.
export function installHttpBridge(win: BrowserWindowLike = window as unknown as BrowserWindowLike): boolean {
  if (win.__KITHWARD_SHELL__) return true;
  const fromAddress = readToken(win.location.hash);
  const token = fromAddress ?? win.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  if (!token) return false;
  if (fromAddress) {
    win.sessionStorage.setItem(TOKEN_STORAGE_KEY, fromAddress);
    // The secret leaves the address bar, where it could be copied or bookmarked.
    const { pathname, search } = win.location;
    win.history.replaceState(null, '', `${pathname}${search}${stripToken(win.location.hash)}`);
  }
  win.__KITHWARD_SHELL__ = createHttpBridge({ baseUrl: win.location.origin, token });
  return true;
}
