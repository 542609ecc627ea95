import { describe, expect, it, vi } from 'vitest';
import { createHttpBridge } from './http';
import { decodeReply } from './envelope';
import { createReplyChannel, received, type CallRequest, type WorkerLike, type WorkerMessage } from './offThread';
import { sliceValue } from './slices';

type Answer = { status: number; text: string } | { unreachable: string };

// Stands in for the reply worker: answers each call as the worker would, from a table of
// answers by command (or from the answer the page hands it), slicing every answer (the
// limit of the real worker is far larger). It says it runs as soon as it is listened to,
// unless `notRunning`: then only once `start` is called.
function fakeWorker(answers: Record<string, Answer>, options: { failsToStart?: boolean; notRunning?: boolean } = {}) {
  const listeners: { message: ((event: MessageEvent<WorkerMessage>) => void)[]; error: ((event: Event) => void)[] } = {
    message: [],
    error: [],
  };
  const calls: CallRequest[] = [];
  // The last sliced answer's text by body, as the worker keeps it.
  const sent = new Map<string, string>();
  const send = (message: WorkerMessage) => {
    for (const listener of listeners.message) listener({ data: message } as MessageEvent<WorkerMessage>);
  };
  const worker: WorkerLike = {
    postMessage(request) {
      calls.push(request);
      if (options.failsToStart) {
        queueMicrotask(() => listeners.error.forEach((listener) => listener(new Event('error'))));
        return;
      }
      const answer = request.answered ?? answers[(JSON.parse(request.body) as { cmd: string }).cmd];
      queueMicrotask(() => {
        if ('text' in answer && request.holds === true && sent.get(request.body) === answer.text) {
          return send({ id: request.id, kind: 'same' });
        }
        if ('unreachable' in answer) return send({ id: request.id, kind: 'unreachable', message: answer.unreachable });
        let reply: { ok?: boolean; value?: unknown } = {};
        try {
          reply = JSON.parse(answer.text) as typeof reply;
        } catch {
          // Not the envelope: sent whole, as the worker sends every failure.
        }
        if (reply.ok !== true) return send({ id: request.id, kind: 'whole', ...answer });
        sent.set(request.body, answer.text);
        const { head, parts, slices } = sliceValue(reply.value, { minItems: 2, sliceChars: 30 });
        send({ id: request.id, kind: 'head', head, parts });
        for (const slice of slices) send({ id: request.id, kind: 'slice', ...slice });
      });
    },
    addEventListener(type: 'message' | 'error', listener: never) {
      (listeners[type] as unknown[]).push(listener);
      if (type === 'message' && !options.notRunning && !options.failsToStart) send({ kind: 'ready' });
    },
  };
  const start = () => send({ kind: 'ready' });
  const fail = () => listeners.error.forEach((listener) => listener(new Event('error')));
  return { worker, calls, start, fail };
}

const ok = (value: unknown): Answer => ({ status: 200, text: JSON.stringify({ ok: true, value }) });
// A value whose answer is longer than what the page parses itself.
const large = {
  person_count: 9,
  stale_persons: Array.from({ length: 3000 }, (_, id) => ({ id, name: `人物${id}`.repeat(20) })),
};
const overview = { person_count: 5, stale_persons: [1, 2, 3, 4, 5].map((id) => ({ id, name: `p${id}` })), charts: {} };
const commandError = { code: 'not_found', message: '人物不存在。', retryable: false };

describe('calls made off the page thread', () => {
  const answers: Record<string, Answer> = {
    get_today_overview: ok(overview),
    get_person: { status: 200, text: JSON.stringify({ ok: false, error: commandError }) },
    plain: ok('1.0.0'),
    empty: ok(null),
    refused: { status: 401, text: 'unauthorized: missing or wrong token' },
    gone: { unreachable: 'TypeError: Failed to fetch' },
  };
  const cases: { name: string; command: string; resolves?: unknown; rejects?: unknown }[] = [
    { name: 'a large answer put together from its slices', command: 'get_today_overview', resolves: overview },
    { name: 'a small value', command: 'plain', resolves: '1.0.0' },
    { name: 'a null value', command: 'empty', resolves: null },
    { name: 'a command error kept whole', command: 'get_person', rejects: commandError },
    { name: 'a refusal of the bridge', command: 'refused', rejects: 'unauthorized: missing or wrong token' },
    {
      name: 'a program that went away',
      command: 'gone',
      rejects: 'the shell cannot be reached: TypeError: Failed to fetch',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { worker, calls } = fakeWorker(answers);
      const fetch = vi.fn();
      const bridge = createHttpBridge({ baseUrl: 'http://127.0.0.1:4000', token: 'secret', fetch, worker });
      const call = bridge.invoke(c.command, { id: 1 });
      if ('rejects' in c) await expect(call).rejects.toEqual(c.rejects);
      else await expect(call).resolves.toEqual(c.resolves);
      expect(fetch).not.toHaveBeenCalled();
      expect(calls).toEqual([
        {
          id: 1,
          url: 'http://127.0.0.1:4000/__shell/invoke',
          token: 'secret',
          body: JSON.stringify({ cmd: c.command, args: { id: 1 } }),
          holds: false,
        },
      ]);
    });
  }

  it('answers calls that run at once each with its own answer', async () => {
    const { worker } = fakeWorker(answers);
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch: vi.fn(), worker });
    await expect(Promise.all([bridge.invoke('plain', {}), bridge.invoke('get_today_overview', {})])).resolves.toEqual([
      '1.0.0',
      overview,
    ]);
  });

  it('answers a large answer equal to the last one with the value put together then', async () => {
    const changing: Record<string, Answer> = { get_today_overview: ok(overview) };
    const { worker, calls } = fakeWorker(changing);
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch: vi.fn(), worker });
    const first = await bridge.invoke('get_today_overview', {});
    const again = await bridge.invoke('get_today_overview', {});
    expect(again).toBe(first);
    expect(calls.map((call) => call.holds)).toEqual([false, true]);
    // Another call's answer does not stand in for it.
    changing.get_today_overview = ok({ ...overview, person_count: 6 });
    const changed = await bridge.invoke('get_today_overview', {});
    expect(changed).not.toBe(first);
    expect(changed).toEqual({ ...overview, person_count: 6 });
    await expect(bridge.invoke('get_today_overview', { other: true })).resolves.not.toBe(changed);
  });

  it('asks again for the answer itself when the page no longer holds it', async () => {
    const { worker, calls } = fakeWorker({ get_today_overview: ok(overview) });
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch: vi.fn(), worker });
    await bridge.invoke('get_today_overview', {});
    // Other calls push it out of what the page holds; the worker, told it is held, says 'same'.
    for (let i = 0; i < 5; i += 1) await bridge.invoke('get_today_overview', { i });
    const original = worker.postMessage.bind(worker);
    let first = true;
    worker.postMessage = (request) => {
      if (first) {
        first = false;
        request.holds = true;
      }
      original(request);
    };
    await expect(bridge.invoke('get_today_overview', {})).resolves.toEqual(overview);
    expect(calls.slice(-2).map((call) => call.holds)).toEqual([true, false]);
  });

  it('makes the calls on the page thread when the worker cannot start', async () => {
    const { worker } = fakeWorker(answers, { failsToStart: true });
    const fetch = vi.fn(async () => new Response('{"ok":true,"value":{"a":1}}', { status: 200 }));
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch, worker });
    await expect(bridge.invoke('get_workspace_status', {})).resolves.toEqual({ a: 1 });
    await expect(bridge.invoke('get_workspace_status', {})).resolves.toEqual({ a: 1 });
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

// The page's calls before the worker runs go out two ways: browser mode's calls, POSTed
// through the HTTP bridge, and the window's reads of an answer waiting at an address
// (read: true), fetched with GET; the channel treats both alike.
type Way = 'call' | 'read';
const ANSWERS_AT = 'kithward://localhost/__answer/';

function callerOf(way: Way, worker: WorkerLike, fetch: (url: string, init: RequestInit) => Promise<Response>) {
  if (way === 'call') {
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch, worker });
    return (command: string) => bridge.invoke(command, {});
  }
  const send = async ({ url }: Omit<CallRequest, 'id'>) => received(await fetch(url, { cache: 'no-store' }));
  const direct = async (request: Omit<CallRequest, 'id'>) => {
    const answer = await send(request);
    return decodeReply(answer.status, await answer.text());
  };
  const channel = createReplyChannel(worker, direct, send);
  return async (command: string) => {
    const body = JSON.stringify({ cmd: command, args: {} });
    const outcome = await channel.call({ url: `${ANSWERS_AT}${command}`, token: '', body, read: true });
    if (outcome.ok) return outcome.value;
    throw outcome.error;
  };
}

describe.each<Way>(['call', 'read'])('calls made before the worker runs (%s)', (way) => {
  // The program's answers by command, as a fetch on the page's thread receives them.
  const program: Record<string, { status: number; text: string; length?: boolean }> = {
    get_workspace_status: { status: 200, text: JSON.stringify({ ok: true, value: { open: true } }) },
    get_today_overview: { status: 200, text: JSON.stringify({ ok: true, value: large }) },
    // Without a length the answer is read to be judged.
    get_graph: { status: 200, text: JSON.stringify({ ok: true, value: large }), length: false },
    list_tags: { status: 200, text: JSON.stringify({ ok: true, value: { items: [] } }), length: false },
    get_person: { status: 200, text: JSON.stringify({ ok: false, error: commandError }) },
    refused: { status: 401, text: 'unauthorized: missing or wrong token' },
  };
  // A call names its command in its body; a read, in the address it fetches.
  const commandOf = (url: string, init: RequestInit) =>
    init.body === undefined ? url.slice(ANSWERS_AT.length) : (JSON.parse(String(init.body)) as { cmd: string }).cmd;
  const pageFetch = () =>
    vi.fn(async (url: string, init: RequestInit) => {
      expect(init.method ?? 'GET').toBe(way === 'call' ? 'POST' : 'GET');
      const answer = program[commandOf(url, init)];
      const headers: Record<string, string> =
        answer.length === false ? {} : { 'Content-Length': String(new TextEncoder().encode(answer.text).length) };
      return new Response(answer.text, { status: answer.status, headers });
    });

  const cases: { command: string; resolves?: unknown; rejects?: unknown; handed: boolean }[] = [
    { command: 'get_workspace_status', resolves: { open: true }, handed: false },
    { command: 'list_tags', resolves: { items: [] }, handed: false },
    { command: 'get_person', rejects: commandError, handed: false },
    { command: 'refused', rejects: 'unauthorized: missing or wrong token', handed: false },
    { command: 'get_today_overview', resolves: large, handed: true },
    { command: 'get_graph', resolves: large, handed: true },
  ];
  for (const c of cases) {
    it(`${c.command}: made on the page's thread, ${c.handed ? 'its text parsed by the worker' : 'read there'}`, async () => {
      const { worker, calls } = fakeWorker({}, { notRunning: true });
      const fetch = pageFetch();
      const call = callerOf(way, worker, fetch)(c.command);
      if ('rejects' in c) await expect(call).rejects.toEqual(c.rejects);
      else await expect(call).resolves.toEqual(c.resolves);
      expect(fetch).toHaveBeenCalledTimes(1);
      // The worker never asks the program again: it is handed the answer, or nothing.
      expect(calls.map((request) => request.answered?.text)).toEqual(c.handed ? [program[c.command].text] : []);
      expect(calls.every((request) => request.holds === false)).toBe(true);
    });
  }

  it('goes through the worker once it says it runs', async () => {
    const { worker, calls, start } = fakeWorker({ get_workspace_status: ok('worker') }, { notRunning: true });
    const fetch = pageFetch();
    const invoke = callerOf(way, worker, fetch);
    await expect(invoke('get_workspace_status')).resolves.toEqual({ open: true });
    start();
    await expect(invoke('get_workspace_status')).resolves.toEqual('worker');
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(calls.map((request) => request.answered)).toEqual([undefined]);
  });

  it('reads a handed answer on the page when the worker fails to start, without asking again', async () => {
    const { worker, fail } = fakeWorker({}, { notRunning: true });
    worker.postMessage = () => queueMicrotask(fail);
    const fetch = pageFetch();
    await expect(callerOf(way, worker, fetch)('get_today_overview')).resolves.toEqual(large);
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe('calls made before the worker runs, in browser mode', () => {
  it('rejects as unreachable when the program cannot be reached', async () => {
    const { worker } = fakeWorker({}, { notRunning: true });
    const fetch = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    const bridge = createHttpBridge({ baseUrl: 'http://h', token: 't', fetch, worker });
    await expect(bridge.invoke('get_workspace_status', {})).rejects.toBe(
      'the shell cannot be reached: TypeError: Failed to fetch',
    );
  });
});
