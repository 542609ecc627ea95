// The window's large answers (see ShellBridge.readAnswersWith) read the way browser mode
// reads every answer (./offThread): a worker fetches and parses one, and the page takes it
// in slices, so that its thread never parses a large answer in one piece. Until the worker
// runs, the page's thread fetches them itself, as browser mode makes its first calls: in
// the window, on a busy machine, the worker started 300-450 ms after the start page's
// first answers were waiting.
import type { ShellBridge } from './bridge';
import { decodeReply, type Outcome } from './envelope';
import { replyWorker } from './http';
import { createReplyChannel, received, type CallRequest, type Received, type WorkerLike } from './offThread';

// The answer waiting at the request's address, fetched on the page's thread.
async function fetchHere({ url }: Omit<CallRequest, 'id'>): Promise<Received> {
  return received(await fetch(url, { cache: 'no-store' }));
}

// Read on the page's thread, once the worker could not start.
async function readHere(request: Omit<CallRequest, 'id'>): Promise<Outcome> {
  const answer = await fetchHere(request);
  return decodeReply(answer.status, await answer.text());
}

// Hands the window's bridge a reader that uses the worker `makeWorker` starts; does nothing
// in a browser tab or without a worker. Answers whether the reader is installed.
export function installNativeAnswerReader(
  bridge: ShellBridge | undefined,
  makeWorker: () => WorkerLike | undefined = replyWorker,
): boolean {
  if (bridge?.kind !== 'native' || bridge.readAnswersWith === undefined) return false;
  const worker = makeWorker();
  if (worker === undefined) return false;
  const channel = createReplyChannel(worker, readHere, fetchHere);
  bridge.readAnswersWith((address, command, args) =>
    channel.call({ url: address, token: '', body: JSON.stringify({ cmd: command, args }), read: true }),
  );
  return true;
}
