// The window's large answers (see ShellBridge.readAnswersWith) read the way browser mode
// reads every answer (./offThread): a worker fetches and parses one, and the page takes it
// in slices, so that its thread never parses a large answer in one piece.
import type { ShellBridge } from './bridge';
import { decodeReply, type Outcome } from './envelope';
import { replyWorker } from './http';
import { createReplyChannel, type WorkerLike } from './offThread';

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
  const channel = createReplyChannel(worker, ({ url }) => readHere(url));
  bridge.readAnswersWith((address, command, args) =>
    channel.call({ url: address, token: '', body: JSON.stringify({ cmd: command, args }), read: true }),
  );
  return true;
}
