// The worker side of ./offThread: makes one call to the program (or fetches the window's
// answer waiting for it), reads its answer and sends it back whole when small, else in
// slices.
import { decodeReply, TOKEN_HEADER } from './envelope';
import { HeldAnswers, LARGE_ANSWER_CHARS, type CallRequest, type WorkerMessage } from './offThread';
import { sliceValue } from './slices';

interface WorkerScope {
  postMessage(message: WorkerMessage): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<CallRequest>) => void): void;
}
const scope = self as unknown as WorkerScope;
// The last large answer's text by call body (see ./offThread).
const held = new HeldAnswers<string>();

async function answer({ id, url, token, body, read, holds, answered }: CallRequest): Promise<void> {
  let status: number;
  let text: string;
  if (answered) {
    ({ status, text } = answered);
  } else {
    try {
      const response = await fetch(
        url,
        read === true
          ? { cache: 'no-store' }
          : { method: 'POST', headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token }, body },
      );
      status = response.status;
      text = await response.text();
    } catch (error) {
      scope.postMessage({ id, kind: 'unreachable', message: String(error) });
      return;
    }
  }
  const large = text.length >= LARGE_ANSWER_CHARS && status === 200;
  if (large && holds === true && held.get(body) === text) {
    scope.postMessage({ id, kind: 'same' });
    return;
  }
  const outcome = large ? decodeReply(status, text) : null;
  if (outcome === null || !outcome.ok) {
    held.delete(body);
    scope.postMessage({ id, kind: 'whole', status, text });
    return;
  }
  held.set(body, text);
  const { head, parts, slices } = sliceValue(outcome.value);
  scope.postMessage({ id, kind: 'head', head, parts });
  for (const slice of slices) scope.postMessage({ id, kind: 'slice', ...slice });
}

scope.addEventListener('message', (event) => void answer(event.data));
// The page makes its calls itself until it hears this.
scope.postMessage({ kind: 'ready' });
