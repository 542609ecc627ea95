import { describe, expect, it, vi } from 'vitest';
import type { AnswerReader, ShellBridge } from './bridge';
import { installNativeAnswerReader } from './nativeAnswers';
import type { CallRequest, WorkerLike, WorkerMessage } from './offThread';

// A worker that answers every request whole with `text`, as the reply worker does a small answer.
function wholeWorker(text: string) {
  const requests: CallRequest[] = [];
  let listener: ((event: MessageEvent<WorkerMessage>) => void) | undefined;
  const worker: WorkerLike = {
    postMessage(request) {
      requests.push(request);
      queueMicrotask(() =>
        listener?.({ data: { id: request.id, kind: 'whole', status: 200, text } } as MessageEvent<WorkerMessage>),
      );
    },
    addEventListener(type: 'message' | 'error', handler: never) {
      if (type === 'message') listener = handler;
    },
  };
  return { worker, requests };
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

describe("the window's large answers", () => {
  it('are fetched by the worker at their address and read as the call they answer', async () => {
    const { bridge, held } = bridgeOf('native');
    const { worker, requests } = wholeWorker(JSON.stringify({ ok: true, value: { nodes: [1, 2] } }));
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
  });

  it.each([
    ['a browser tab', bridgeOf('http').bridge],
    ['no shell', undefined],
  ])('leave %s alone, without starting a worker', (_, bridge) => {
    const start = vi.fn(() => wholeWorker('').worker);
    expect(installNativeAnswerReader(bridge, start)).toBe(false);
    expect(start).not.toHaveBeenCalled();
  });
});
