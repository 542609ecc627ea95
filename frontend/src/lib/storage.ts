// The page's local storage, which persists between launches. A web view may refuse
// storage (private mode, a full disk); then reads find nothing and writes are dropped:
// the choice holds for this session only and nothing else fails.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // See above.
  }
}
