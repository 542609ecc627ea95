// "The records changed outside the view": the one signal on which every loaded view loads
// its data again (another program, the file manager or a second window wrote into the
// workspace, or queued writes reached it). It travels as a plain window event, so that the
// loading hook needs nothing of the back end; the page's event subscription sends it.
// Everything here runs on the page's one thread.

export const RECORDS_CHANGED_EVENT = 'kithward:records-changed';

export interface RecordsChange {
  // The workspace folders that changed ("people", "reminders", …); empty when unknown.
  domains: string[];
}

export function announceRecordsChanged(change: RecordsChange): void {
  window.dispatchEvent(new CustomEvent<RecordsChange>(RECORDS_CHANGED_EVENT, { detail: change }));
}

export function onRecordsChanged(listener: (change: RecordsChange) => void): () => void {
  const handler = (event: Event) => {
    const detail = (event as CustomEvent<RecordsChange | null>).detail;
    listener({ domains: Array.isArray(detail?.domains) ? detail.domains : [] });
  };
  window.addEventListener(RECORDS_CHANGED_EVENT, handler);
  return () => window.removeEventListener(RECORDS_CHANGED_EVENT, handler);
}

// Whether two answers of a command hold the same values (JSON-like data: plain objects,
// arrays, texts, numbers, booleans, null). A refresh that brings the same answer keeps
// the one on screen, so that nothing below it draws again.
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    if (a.length !== other.length) return false;
    for (let i = 0; i < a.length; i += 1) if (!sameValue(a[i], other[i])) return false;
    return true;
  }
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(right, key) || !sameValue(left[key], right[key])) return false;
  }
  return true;
}
