// The browser bridge's calls made from a worker: the worker sends the request, reads the
// answer and parses it, so that the page's thread never decodes nor parses a large answer
// in one piece. A small answer comes back as its text; a large one in slices (./slices),
// each of which the page takes in as its own task. A large answer equal to the last one to
// the same call (the today overview asked again every minute) comes back as 'same': the
// page answers with the value it put together last time, and parses nothing. Answers are
// read only by the views, so the one value may serve several calls.
//
// The worker's thread starts only once the page's thread has taken the engine's word that
// its script arrived, which waits behind the page's own start (its code evaluated, its
// first renders): in a fresh tab on a busy machine, hundreds of milliseconds after the
// worker was asked for. Until the worker says it is running, the page's thread makes the
// calls itself (or fetches the answers waiting at their addresses), so that the back end
// answers them meanwhile: a small answer is taken as the worker would send it whole, and a
// large one's text is handed to the worker to parse and slice as it does its own.
import type { Outcome } from './envelope';
import { decodeReply, UNREACHABLE_PREFIX } from './envelope';
import { ReplyAssembler, type ReplyPart } from './slices';

export interface CallRequest {
  id: number;
  url: string;
  token: string;
  body: string;
  /** The answer waits at `url` and is fetched with GET (the window's large answers); `body` then only names the call. */
  read?: boolean;
  /** The page holds the value of the last large answer to this body: an equal answer may come back as 'same'. */
  holds?: boolean;
  /** The call was made by the page: the answer to take in instead of fetching. */
  answered?: { status: number; text: string };
}

export type WorkerMessage =
  | { kind: 'ready' }
  | { id: number; kind: 'same' }
  | { id: number; kind: 'whole'; status: number; text: string }
  | { id: number; kind: 'head'; head: string; parts: ReplyPart[] }
  | { id: number; kind: 'slice'; part: number; text: string }
  | { id: number; kind: 'unreachable'; message: string };

export interface WorkerLike {
  postMessage(message: CallRequest): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<WorkerMessage>) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
}

export interface ReplyChannel {
  /** The call's outcome; rejects with a text starting with UNREACHABLE_PREFIX when the program cannot be reached. */
  call(request: Omit<CallRequest, 'id'>): Promise<Outcome>;
}

// Answers up to this length are parsed on the page's thread in well under a frame.
export const LARGE_ANSWER_CHARS = 256 * 1024;

// How many calls' last large answers each side keeps.
export const HELD_ANSWERS = 4;

// The last large answer by call body, the oldest dropped first: the worker keeps the texts,
// the page the values, each in the order its messages go out or come in, so both keep the
// same calls.
export class HeldAnswers<T> {
  private readonly held = new Map<string, T>();

  get(body: string): T | undefined {
    return this.held.get(body);
  }

  has(body: string): boolean {
    return this.held.has(body);
  }

  set(body: string, value: T): void {
    this.held.delete(body);
    this.held.set(body, value);
    while (this.held.size > HELD_ANSWERS) this.held.delete(this.held.keys().next().value as string);
  }

  delete(body: string): void {
    this.held.delete(body);
  }
}

interface Pending {
  request: Omit<CallRequest, 'id'>;
  resolve: (outcome: Outcome) => void;
  reject: (reason: unknown) => void;
  assembler?: ReplyAssembler;
}

// A call's answer as the page's thread received it.
export interface Received {
  status: number;
  /** The answer's length in bytes, when the answer said it. */
  length: number | null;
  text(): Promise<string>;
}

// A response as the channel takes it in, its body not yet read.
export function received(response: Response): Received {
  const length = response.headers.get('Content-Length');
  return {
    status: response.status,
    length: length !== null && /^\d+$/.test(length) ? Number(length) : null,
    text: () => response.text(),
  };
}

// `direct` makes the call on the page's own thread: used for every call once the worker
// could not start, so the page works without it, only less smoothly. `send`, when given,
// makes a call (or fetches the answer a read names) on the page's thread and leaves its
// answer unread: the calls made before the worker says it is running go that way (see above).
export function createReplyChannel(
  worker: WorkerLike,
  direct: (request: Omit<CallRequest, 'id'>) => Promise<Outcome>,
  send?: (request: Omit<CallRequest, 'id'>) => Promise<Received>,
): ReplyChannel {
  const pending = new Map<number, Pending>();
  const held = new HeldAnswers<unknown>();
  let lastId = 0;
  let failed = false;
  let running = false;

  const post = (request: Omit<CallRequest, 'id'>) =>
    new Promise<Outcome>((resolve, reject) => {
      lastId += 1;
      pending.set(lastId, { request, resolve, reject });
      worker.postMessage({ id: lastId, ...request, holds: held.has(request.body) });
    });

  // A call made before the worker runs. An answer that fails or is small is read here, as
  // the worker would have sent it whole; a large one goes to the worker as its text (an
  // answer waiting at an address serves once: the worker must not fetch it again).
  const early = async (request: Omit<CallRequest, 'id'>, sendHere: NonNullable<typeof send>): Promise<Outcome> => {
    const received = await sendHere(request);
    const small = received.status !== 200 || (received.length !== null && received.length < LARGE_ANSWER_CHARS);
    const text = await received.text();
    if (small || text.length < LARGE_ANSWER_CHARS || failed) {
      held.delete(request.body);
      return decodeReply(received.status, text);
    }
    return post({ ...request, answered: { status: received.status, text } });
  };

  worker.addEventListener('message', (event) => {
    const message = event.data;
    if (message.kind === 'ready') {
      running = true;
      return;
    }
    running = true;
    const call = pending.get(message.id);
    if (!call) return;
    const finish = (settle: () => void) => {
      pending.delete(message.id);
      settle();
    };
    try {
      const body = call.request.body;
      const assembled = (value: unknown) => {
        held.set(body, value);
        finish(() => call.resolve({ ok: true, value }));
      };
      switch (message.kind) {
        case 'same':
          if (held.has(body)) finish(() => call.resolve({ ok: true, value: held.get(body) }));
          // Not held here after all: asked again for the answer itself.
          else worker.postMessage({ id: message.id, ...call.request, holds: false });
          break;
        case 'whole':
          held.delete(body);
          finish(() => call.resolve(decodeReply(message.status, message.text)));
          break;
        case 'unreachable':
          finish(() => call.reject(`${UNREACHABLE_PREFIX}: ${message.message}`));
          break;
        case 'head':
          call.assembler = new ReplyAssembler(message.head, message.parts);
          if (call.assembler.complete) assembled(call.assembler.value);
          break;
        case 'slice':
          if (call.assembler?.add(message.part, message.text)) assembled(call.assembler.value);
          break;
      }
    } catch (error) {
      finish(() => call.resolve({ ok: false, error: `unexpected answer from the shell (${String(error)})` }));
    }
  });
  // A worker that fails to start has taken none of its calls: they are made again here,
  // but for those the page made already, whose answers are read here.
  worker.addEventListener('error', () => {
    failed = true;
    for (const [id, call] of pending) {
      pending.delete(id);
      const { answered } = call.request;
      if (answered) call.resolve(decodeReply(answered.status, answered.text));
      else direct(call.request).then(call.resolve, call.reject);
    }
  });

  return {
    call(request) {
      if (failed) return direct(request);
      if (!running && send !== undefined) return early(request, send);
      return post(request);
    },
  };
}
