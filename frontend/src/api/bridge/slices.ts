// A large answer (the today overview lists every person not contacted for long) crosses
// from the reply worker to the page in slices: a head, the answer with its long lists
// emptied, then those lists' items a few hundred kilobytes at a time. The page parses
// each slice in its own task, so no single parse holds its thread for long.

/** Where a long list sits in the answer (keys and indexes from the top) and in how many slices its items come. */
export interface ReplyPart {
  path: (string | number)[];
  slices: number;
}

export interface SlicedValue {
  /** The answer as JSON text, every long list in it written as []. */
  head: string;
  parts: ReplyPart[];
  /** The items of part `part`, in order, as JSON texts of arrays. */
  slices: { part: number; text: string }[];
}

export interface SliceOptions {
  /** Lists with at least this many items are sent in slices. */
  minItems: number;
  /** The length of JSON text one slice aims at. */
  sliceChars: number;
}

export const DEFAULT_SLICING: SliceOptions = { minItems: 64, sliceChars: 192 * 1024 };
// Lists nested deeper than this are sent in the head, whatever their length.
const MAX_DEPTH = 4;

type Container = Record<string, unknown> | unknown[];

function isContainer(value: unknown): value is Container {
  return value !== null && typeof value === 'object';
}

function sliceList(items: readonly unknown[], sliceChars: number): string[] {
  const texts: string[] = [];
  let count = 32;
  for (let from = 0; from < items.length;) {
    const to = Math.min(items.length, from + count);
    const text = JSON.stringify(items.slice(from, to));
    texts.push(text);
    // The next slice holds as many items as fit the aim at this slice's size per item.
    count = Math.max(1, Math.floor((sliceChars * (to - from)) / Math.max(1, text.length)));
    from = to;
  }
  return texts;
}

// Takes the value apart; the value is changed in place (its long lists are emptied), so
// the caller hands over a value it no longer needs.
export function sliceValue(value: unknown, options: SliceOptions = DEFAULT_SLICING): SlicedValue {
  const parts: ReplyPart[] = [];
  const slices: { part: number; text: string }[] = [];
  const take = (list: unknown[], path: (string | number)[]) => {
    const texts = sliceList(list, options.sliceChars);
    const part = parts.length;
    parts.push({ path, slices: texts.length });
    for (const text of texts) slices.push({ part, text });
  };
  const visit = (container: Container, path: (string | number)[]) => {
    if (path.length >= MAX_DEPTH) return;
    const keys: (string | number)[] = Array.isArray(container) ? container.map((_, i) => i) : Object.keys(container);
    for (const key of keys) {
      const member = (container as Record<string | number, unknown>)[key];
      if (!isContainer(member)) continue;
      if (Array.isArray(member) && member.length >= options.minItems) {
        take(member, [...path, key]);
        (container as Record<string | number, unknown>)[key] = [];
      } else {
        visit(member, [...path, key]);
      }
    }
  };
  if (Array.isArray(value) && value.length >= options.minItems) {
    take(value, []);
    return { head: '[]', parts, slices };
  }
  if (isContainer(value)) visit(value, []);
  return { head: JSON.stringify(value) ?? 'null', parts, slices };
}

// Puts an answer together again on the page's side, one slice per call.
export class ReplyAssembler {
  readonly value: unknown;
  private readonly lists: unknown[][];
  private left: number;

  constructor(head: string, parts: readonly ReplyPart[]) {
    this.value = JSON.parse(head);
    this.lists = parts.map(({ path }) => {
      let at: unknown = this.value;
      for (const key of path) at = (at as Record<string | number, unknown>)[key];
      if (!Array.isArray(at)) throw new Error('a sliced list is missing from the head');
      return at;
    });
    this.left = parts.reduce((sum, part) => sum + part.slices, 0);
  }

  /** Adds one slice; true once every slice has arrived. */
  add(part: number, text: string): boolean {
    const list = this.lists[part];
    for (const item of JSON.parse(text) as unknown[]) list.push(item);
    this.left -= 1;
    return this.complete;
  }

  get complete(): boolean {
    return this.left <= 0;
  }
}
