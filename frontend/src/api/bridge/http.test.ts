import { describe, expect, it, vi } from 'vitest';
import {
  createHttpBridge,
  decodeReply,
  installHttpBridge,
  readToken,
  STREAM_REOPENED,
  stripToken,
  TOKEN_STORAGE_KEY,
} from './http';

describe('readToken / stripToken', () => {
  const cases: { name: string; hash: string; token: string | null; rest: string }[] = [
    { name: 'token alone', hash: '#token=abc123', token: 'abc123', rest: '' },
    { name: 'without the hash sign', hash: 'token=abc', token: 'abc', rest: '' },
    { name: 'token among other parameters', hash: '#x=1&token=t0k&y=2', token: 't0k', rest: '#x=1&y=2' },
    { name: 'empty token', hash: '#token=', token: null, rest: '' },
    { name: 'no fragment', hash: '', token: null, rest: '' },
    { name: 'a page route, no token', hash: '#/persons', token: null, rest: '' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(readToken(c.hash)).toBe(c.token);
      if (c.token !== null) expect(stripToken(c.hash)).toBe(c.rest);
    });
  }
});

describe('decodeReply', () => {
  const commandError = { code: 'not_found', message: '人物不存在。', retryable: false };
  const cases: { name: string; status: number; body: string; expected: unknown }[] = [
    { name: 'value', status: 200, body: '{"ok":true,"value":{"a":1}}', expected: { ok: true, value: { a: 1 } } },
    { name: 'null value', status: 200, body: '{"ok":true,"value":null}', expected: { ok: true, value: null } },
    {
      name: 'command error kept whole',
      status: 200,
      body: JSON.stringify({ ok: false, error: commandError }),
      expected: { ok: false, error: commandError },
    },
    {
      name: 'shell refusal text',
      status: 200,
      body: '{"ok":false,"error":"command nope_nope_x not found"}',
      expected: { ok: false, error: 'command nope_nope_x not found' },
    },
    {
      name: 'plain-text refusal of the bridge',
      status: 401,
      body: 'unauthorized: missing or wrong token',
      expected: { ok: false, error: 'unauthorized: missing or wrong token' },
    },
    { name: 'empty body', status: 502, body: '', expected: { ok: false, error: 'HTTP 502' } },
    {
      name: 'JSON without the envelope',
      status: 200,
      body: '[1,2]',
      expected: { ok: false, error: 'unexpected answer from the shell (HTTP 200)' },
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(decodeReply(c.status, c.body)).toEqual(c.expected));
  }
});

function reply(status: number, body: string): Response {
  return new Response(body, { status });
}

describe('createHttpBridge.invoke', () => {
  it('posts the call with the token and resolves with the value', async () => {
    const fetch = vi.fn(async () => reply(200, '{"ok":true,"value":"1.0.0"}'));
    const bridge = createHttpBridge({ baseUrl: 'http://127.0.0.1:4000/', token: 'secret', fetch });
    await expect(bridge.invoke('plugin:app|version', {})).resolves.toBe('1.0.0');
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:4000/__shell/invoke');
    expect((init.headers as Record<string, string>)['X-Kithward-Token']).toBe('secret');
    expect(JSON.parse(String(init.body))).toEqual({ cmd: 'plugin:app|version', args: {} });
  });

  it('rejects with the error value exactly as received', async () => {
    const error = { code: 'workspace_unavailable', message: 'Workspace 未连接。', retryable: true, context: { a: 1 } };
    const fetch = vi.fn(async () => reply(200, JSON.stringify({ ok: false, error })));
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch });
    await expect(bridge.invoke('get_person', { id: 1 })).rejects.toEqual(error);
  });

  it('rejects with a text when the shell cannot be reached', async () => {
    const fetch = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch });
    await expect(bridge.invoke('get_workspace_status', {})).rejects.toMatch(/cannot be reached/);
  });
});

class FakeEventSource {
  static last: FakeEventSource | null = null;
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  listeners = new Map<string, Set<(ev: MessageEvent) => void>>();
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, listener: (ev: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: (ev: MessageEvent) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  close() {}
  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  dispatch(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l(new MessageEvent(type, { data }));
  }
}

describe('createHttpBridge.listen', () => {
  it('subscribes once the stream is open, hands parsed payloads, and unsubscribes', async () => {
    const bridge = createHttpBridge({
      baseUrl: 'http://127.0.0.1:9',
      token: 'a b',
      fetch: vi.fn(),
      eventSource: (url) => new FakeEventSource(url),
    });
    const seen: unknown[] = [];
    let resolved = false;
    const pending = bridge
      .listen('domain-invalidated', (p) => seen.push(p))
      .then((fn) => {
        resolved = true;
        return fn;
      });
    const es = FakeEventSource.last!;
    expect(es.url).toBe('http://127.0.0.1:9/__shell/events?token=a%20b');
    await Promise.resolve();
    expect(resolved).toBe(false);
    es.open();
    const unlisten = await pending;
    es.dispatch('domain-invalidated', '{"domains":["people"]}');
    es.dispatch('workspace-changed', '{"entity_kinds":["people"]}');
    expect(seen).toEqual([{ domains: ['people'] }]);
    unlisten();
    es.dispatch('domain-invalidated', '{"domains":["tags"]}');
    expect(seen).toHaveLength(1);
  });

  it('tells its reopened listeners when a lost stream opens again, not when it first opens', async () => {
    const bridge = createHttpBridge({
      baseUrl: 'http://h',
      token: 't',
      fetch: vi.fn(),
      eventSource: (url) => new FakeEventSource(url),
    });
    let reopened = 0;
    const pending = bridge.listen(STREAM_REOPENED, () => {
      reopened += 1;
    });
    const es = FakeEventSource.last!;
    es.open();
    const unlisten = await pending;
    expect(reopened).toBe(0);
    es.readyState = 0;
    es.open();
    expect(reopened).toBe(1);
    unlisten();
    es.open();
    expect(reopened).toBe(1);
  });

  it('shares one stream between listeners', async () => {
    let made = 0;
    const bridge = createHttpBridge({
      baseUrl: 'http://h',
      token: 't',
      fetch: vi.fn(),
      eventSource: (url) => {
        made += 1;
        const es = new FakeEventSource(url);
        es.readyState = 1;
        return es;
      },
    });
    await bridge.listen('a', () => {});
    await bridge.listen('b', () => {});
    expect(made).toBe(1);
  });
});

describe('installHttpBridge', () => {
  function fakeWindow(hash: string, stored: string | null = null) {
    const storage = new Map<string, string>();
    if (stored) storage.set(TOKEN_STORAGE_KEY, stored);
    const replaced: string[] = [];
    const win = {
      location: { hash, origin: 'http://127.0.0.1:5555', pathname: '/', search: '' },
      history: { replaceState: (_d: unknown, _u: string, url?: string) => replaced.push(url ?? '') },
      sessionStorage: {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
      },
    } as Parameters<typeof installHttpBridge>[0] & { __KITHWARD_SHELL__?: unknown };
    return { win, storage, replaced };
  }

  it('takes the token from the fragment, keeps it for reloads and clears the address', () => {
    const { win, storage, replaced } = fakeWindow('#token=xyz');
    expect(installHttpBridge(win)).toBe(true);
    expect(win.__KITHWARD_SHELL__).toBeDefined();
    expect(storage.get(TOKEN_STORAGE_KEY)).toBe('xyz');
    expect(replaced).toEqual(['/']);
  });

  it('reuses the stored token after a reload', () => {
    const { win, replaced } = fakeWindow('', 'kept');
    expect(installHttpBridge(win)).toBe(true);
    expect(replaced).toEqual([]);
  });

  it('installs nothing without a token', () => {
    const { win } = fakeWindow('');
    expect(installHttpBridge(win)).toBe(false);
    expect(win.__KITHWARD_SHELL__).toBeUndefined();
  });
});
