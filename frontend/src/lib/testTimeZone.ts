// For the page's tests of local days: the process's time zone, set for a test file (or
// changed inside a test) and put back as it was once the file's tests are done.
import { afterAll, beforeAll } from 'vitest';

declare const process: { env: Record<string, string | undefined> };

export function setTimeZone(zone: string) {
  process.env.TZ = zone;
}

// Call at a test file's top level; with `zone`, every test of the file runs in it.
export function restoreTimeZoneAfterAll(zone?: string) {
  const original = process.env.TZ;
  if (zone !== undefined) beforeAll(() => setTimeZone(zone));
  afterAll(() => {
    process.env.TZ = original;
  });
}
