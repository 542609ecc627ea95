// The program runs on Linux: no text of the page names another system's services (macOS, its
// Finder, iCloud) or its command key. Every quoted text of the page's sources is read, in both
// languages (the translation table's Chinese keys and English values included); names in the
// code itself (a function called openWorkspaceInFinder) are no text the user reads.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE_ROOT = join(__dirname, '..');
const FOREIGN = [/macOS/, /Mac OS/i, /Finder/, /iCloud/i, /⌘/, /\bCmd\b/, /Command\+/];
// Quoted texts: single, double and back quotes, and the texts between JSX tags.
const QUOTED = /'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`|>[^<>{}]+</g;

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe('page texts name only what Linux has', () => {
  const files = sources(SOURCE_ROOT);
  it('reads the sources', () => expect(files.length).toBeGreaterThan(50));
  it('no quoted text names macOS, Finder, iCloud or ⌘', () => {
    const found: string[] = [];
    for (const file of files) {
      const text = readFileSync(file, 'utf8');
      for (const quoted of text.match(QUOTED) ?? []) {
        if (FOREIGN.some((word) => word.test(quoted))) found.push(`${relative(SOURCE_ROOT, file)}: ${quoted}`);
      }
    }
    expect(found).toEqual([]);
  });
});
