// The window's large answers (see ShellBridge.readAnswersWith) read the way browser mode
// reads every answer (./offThread): a worker fetches and parses one, and the page takes it
// in slices, so that its thread never parses a large answer in one piece.
//
// The worker's thread starts only once the page's thread has taken the engine's word that
// its script arrived, which waits behind the page's own start: in the window, on a busy
// machine, 300-450 ms after the start page's first answers were waiting. Until the worker
// says it is running, the page's thread fetches them itself: one shorter than the worker's
// threshold is parsed here, as the worker would send it whole, and a longer one's text is
// handed to the worker to parse and slice. An answer's address serves once, so the text
// fetched here is never asked for again.
import type { ShellBridge } from './bridge';
import { decodeReply, type Outcome } from './envelope';
import { replyWorker } from './http';
import { createReplyChannel, LARGE_ANSWER_CHARS, type WorkerLike, type WorkerMessage } from './offThread';

// Read on the page's thread, once the worker could not start.
async function readHere(address: string): Promise<Outcome> {
  const response = await fetch(address, { cache: 'no-store' });
  return decodeReply(response.status, await response.text());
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
  // Any message from the worker says it runs; an error, that it never will.
  let running = false;
  let failed = false;
  const watched: WorkerLike = {
    postMessage: (request) => worker.postMessage(request),
    addEventListener: ((type: 'message' | 'error', listener: (event: never) => void) => {
      if (type === 'message')
        worker.addEventListener('message', (event: MessageEvent<WorkerMessage>) => {
          running = true;
          listener(event as never);
        });
      else
        worker.addEventListener('error', (event: Event) => {
          failed = true;
          listener(event as never);
        });
    }) as WorkerLike['addEventListener'],
  };
  const channel = createReplyChannel(watched, ({ url }) => readHere(url));
  bridge.readAnswersWith(async (address, command, args) => {
    const request = { url: address, token: '', body: JSON.stringify({ cmd: command, args }), read: true };
    if (running || failed) return channel.call(request);
    const response = await fetch(address, { cache: 'no-store' });
    const text = await response.text();
    if (response.status !== 200 || text.length < LARGE_ANSWER_CHARS || failed)
      return decodeReply(response.status, text);
    return channel.call({ ...request, answered: { status: response.status, text } });
  });
  return true;
}
