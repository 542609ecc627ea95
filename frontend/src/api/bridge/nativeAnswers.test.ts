import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AnswerReader, ShellBridge } from './bridge';
import { installNativeAnswerReader } from './nativeAnswers';
import { LARGE_ANSWER_CHARS, type CallRequest, type WorkerLike, type WorkerMessage } from './offThread';

// A worker that answers every request whole, with the text the page handed it or else
// `text`, as the reply worker does. It says it runs as soon as it is listened to, unless
// `notRunning`: then only once `start` is called.
function fakeWorker(text: string, options: { notRunning?: boolean } = {}) {
  const requests: CallRequest[] = [];
  const listeners: { message: ((event: MessageEvent<WorkerMessage>) => void)[]; error: ((event: Event) => void)[] } = {
    message: [],
    error: [],
  };
  const send = (message: WorkerMessage) => {
    for (const listener of listeners.message) listener({ data: message } as MessageEvent<WorkerMessage>);
  };
  const worker: WorkerLike = {
    postMessage(request) {
      requests.push(request);
      const answer = request.answered?.text ?? text;
      queueMicrotask(() => send({ id: request.id, kind: 'whole', status: 200, text: answer }));
    },
    addEventListener(type: 'message' | 'error', listener: never) {
      (listeners[type] as unknown[]).push(listener);
      if (type === 'message' && !options.notRunning) send({ kind: 'ready' });
    },
  };
  const start = () => send({ kind: 'ready' });
  const fail = () => listeners.error.forEach((listener) => listener(new Event('error')));
  return { worker, requests, start, fail };
}

function bridgeOf(kind: 'native' | 'http') {
  const held: { reader?: AnswerReader } = {};
  const bridge: ShellBridge = {
    kind,
    invoke: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => {}),
    readAnswersWith: (reader) => (held.reader = reader),
  };
  return { bridge, held };
}

// The program's answers waiting at their addresses, each served once, as the window serves them.
function parkedAnswers(answers: Record<string, string>) {
  const fetched: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (address: string) => {
      fetched.push(address);
      const text = answers[address];
      delete answers[address];
      return new Response(text ?? 'gone', { status: text === undefined ? 404 : 200 });
    }),
  );
  return fetched;
}

const envelope = (value: unknown) => JSON.stringify({ ok: true, value });
const small = { rows: [1, 2] };
const large = { rows: ['x'.repeat(LARGE_ANSWER_CHARS)] };

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the window's large answers", () => {
  it('are fetched by the worker at their address and read as the call they answer', async () => {
    const { bridge, held } = bridgeOf('native');
    const { worker, requests } = fakeWorker(envelope({ nodes: [1, 2] }));
    const fetched = parkedAnswers({});
    expect(installNativeAnswerReader(bridge, () => worker)).toBe(true);
    const address = 'kithward://localhost/__answer/abc';
    await expect(held.reader?.(address, 'get_graph', { depth: 2 })).resolves.toEqual({
      ok: true,
      value: { nodes: [1, 2] },
    });
    expect(requests).toEqual([
      expect.objectContaining({
        url: address,
        read: true,
        body: JSON.stringify({ cmd: 'get_graph', args: { depth: 2 } }),
      }),
    ]);
    expect(requests[0].answered).toBeUndefined();
    expect(fetched).toEqual([]);
  });

  it.each([
    ['read on the page', small, false],
    ['handed to the worker as their text', large, true],
  ])('that come before the worker runs are fetched once by the page; shorter ones %s', async (_, value, toWorker) => {
    const { bridge, held } = bridgeOf('native');
    const { worker, requests, start } = fakeWorker('not fetched by the worker', { notRunning: true });
    const address = 'kithward://localhost/__answer/early';
    const fetched = parkedAnswers({ [address]: envelope(value) });
    installNativeAnswerReader(bridge, () => worker);
    await expect(held.reader?.(address, 'get_today_overview', {})).resolves.toEqual({ ok: true, value });
    expect(fetched).toEqual([address]);
    expect(requests.map((request) => request.answered !== undefined)).toEqual(toWorker ? [true] : []);
    // Once it runs, the worker fetches the answers itself.
    start();
    await held.reader?.('kithward://localhost/__answer/later', 'get_today_overview', {});
    expect(fetched).toEqual([address]);
    expect(requests[requests.length - 1]).toEqual(
      expect.objectContaining({ url: 'kithward://localhost/__answer/later' }),
    );
    expect(requests[requests.length - 1]?.answered).toBeUndefined();
  });

  it('are read on the page, each fetched once, when the worker could not start', async () => {
    const { bridge, held } = bridgeOf('native');
    const { worker, requests, fail } = fakeWorker('', { notRunning: true });
    const answers = {
      'kithward://localhost/__answer/a': envelope(small),
      'kithward://localhost/__answer/b': envelope(large),
    };
    const fetched = parkedAnswers({ ...answers });
    installNativeAnswerReader(bridge, () => worker);
    fail();
    for (const [address, text] of Object.entries(answers)) {
      await expect(held.reader?.(address, 'list_persons', {})).resolves.toEqual(JSON.parse(text));
    }
    expect(fetched).toEqual(Object.keys(answers));
    expect(requests).toEqual([]);
  });

  it.each([
    ['a browser tab', bridgeOf('http').bridge],
    ['no shell', undefined],
  ])('leave %s alone, without starting a worker', (_, bridge) => {
    const start = vi.fn(() => fakeWorker('').worker);
    expect(installNativeAnswerReader(bridge, start)).toBe(false);
    expect(start).not.toHaveBeenCalled();
  });
});
