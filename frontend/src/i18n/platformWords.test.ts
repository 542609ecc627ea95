// The program runs on Linux: no text of the page names another system's services (macOS, its
// Finder, iCloud) or its command key. Every quoted text of the page's sources is read, in both
// languages (the translation table's Chinese keys and English values included); names in the
// code itself (a function called openWorkspaceInFinder) are no text the user reads.
import { describe, expect, it } from 'vitest';

const SOURCES = import.meta.glob<string>(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const FOREIGN = [/macOS/, /Mac OS/i, /Finder/, /iCloud/i, /⌘/, /\bCmd\b/, /Command\+/];
// Quoted texts: single, double and back quotes, and the texts between JSX tags.
const QUOTED = /'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`|>[^<>{}]+</g;

describe('page texts name only what Linux has', () => {
  it('reads the sources', () => expect(Object.keys(SOURCES).length).toBeGreaterThan(50));
  it('no quoted text names macOS, Finder, iCloud or ⌘', () => {
    const found: string[] = [];
    for (const [file, text] of Object.entries(SOURCES)) {
      for (const quoted of text.match(QUOTED) ?? []) {
        if (FOREIGN.some((word) => word.test(quoted))) found.push(`${file}: ${quoted}`);
      }
    }
    expect(found).toEqual([]);
  });
});
