// The browser-mode bridge: commands are POSTed to /__shell/invoke with the launch's token,
// events arrive over one Server-Sent-Events stream. The token comes from the address
// fragment (#token=...) the program printed; it is kept in session storage so a reload
// keeps working after the fragment is removed from the address bar.
import type { EventHandler, ShellBridge, UnlistenFn } from './bridge';
import { decodeReply, TOKEN_HEADER, UNREACHABLE_PREFIX, type Outcome } from './envelope';
import {
  createReplyChannel,
  received,
  type CallRequest,
  type Received,
  type ReplyChannel,
  type WorkerLike,
} from './offThread';

export { decodeReply, TOKEN_HEADER, UNREACHABLE_PREFIX, type Outcome } from './envelope';

export const TOKEN_STORAGE_KEY = 'kithward:shell-token';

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
  /** Makes the calls off the page's thread (./offThread); without it, calls are made here. */
  worker?: WorkerLike;
}

const OPEN = 1;

// Not an event of the back end: the bridge's own word that its event stream was lost and
// is open again, so whatever the back end said meanwhile went unheard.
export const STREAM_REOPENED = 'stream-reopened';

export function createHttpBridge(options: HttpBridgeOptions): ShellBridge {
  const doFetch: FetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const makeSource: EventSourceFactory =
    options.eventSource ?? ((url) => new EventSource(url) as unknown as EventSourceLike);
  const base = options.baseUrl.replace(/\/$/, '');
  let source: EventSourceLike | null = null;
  let opened: Promise<void> | null = null;
  // Listeners of STREAM_REOPENED: the browser reopens a dropped stream on its own, and the
  // events sent while it was down are not sent again.
  const reopenedHandlers = new Set<EventHandler>();

  const send = async ({ url, token, body }: Omit<CallRequest, 'id'>): Promise<Received> => {
    let response: Response;
    try {
      response = await doFetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
        body,
      });
    } catch (error) {
      throw `${UNREACHABLE_PREFIX}: ${String(error)}`;
    }
    return received(response);
  };
  const direct = async (request: Omit<CallRequest, 'id'>): Promise<Outcome> => {
    const received = await send(request);
    return decodeReply(received.status, await received.text());
  };
  const calls: ReplyChannel | null = options.worker ? createReplyChannel(options.worker, direct, send) : null;

  // One stream serves every listener; it opens on the first subscription.
  function stream(): Promise<EventSourceLike> {
    if (source === null) {
      const es = makeSource(`${base}/__shell/events?token=${encodeURIComponent(options.token)}`);
      source = es;
      opened = new Promise<void>((resolve) => {
        let first = es.readyState !== OPEN;
        if (!first) resolve();
        es.onopen = () => {
          if (first) {
            first = false;
            resolve();
          } else {
            reopenedHandlers.forEach((handler) => handler(null));
          }
        };
      });
    }
    const es = source;
    return (opened as Promise<void>).then(() => es);
  }

  return {
    kind: 'http',

    // Files open as addresses (a new tab, an inline frame), which carry no header and stay
    // in the browser's history: each carries a grant for that one file, good for a couple
    // of minutes, which is asked for with the token in the header. The token itself never
    // goes into an address.
    async fileUrl(path: string) {
      let response: Response;
      try {
        response = await doFetch(`${base}/__shell/file-grant`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: options.token },
          body: JSON.stringify({ path }),
        });
      } catch (error) {
        throw new Error(`${UNREACHABLE_PREFIX}: ${String(error)}`);
      }
      const text = await response.text();
      let grant: unknown;
      try {
        grant = (JSON.parse(text) as { grant?: unknown }).grant;
      } catch {
        grant = undefined;
      }
      if (!response.ok || typeof grant !== 'string') throw new Error(`文件无法打开：${text || response.status}`);
      return `${base}${path}?grant=${encodeURIComponent(grant)}`;
    },

    async invoke(command, args) {
      const request = {
        url: `${base}/__shell/invoke`,
        token: options.token,
        body: JSON.stringify({ cmd: command, args }),
      };
      const outcome = await (calls ? calls.call(request) : direct(request));
      if (outcome.ok) return outcome.value;
      throw outcome.error;
    },

    async listen(event: string, handler: EventHandler): Promise<UnlistenFn> {
      const es = await stream();
      if (event === STREAM_REOPENED) {
        reopenedHandlers.add(handler);
        return () => {
          reopenedHandlers.delete(handler);
        };
      }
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

// The worker that makes the calls, where the engine has workers (not in unit tests).
export function replyWorker(): WorkerLike | undefined {
  if (typeof Worker === 'undefined') return undefined;
  try {
    return new Worker(new URL('./replyWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return undefined;
  }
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
  win.__KITHWARD_SHELL__ = createHttpBridge({ baseUrl: win.location.origin, token, worker: replyWorker() });
  return true;
}
