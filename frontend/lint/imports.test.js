// @vitest-environment node
// The import rules over a small page written to a temporary folder: the cycle check reads
// the other files from disk, as it does over src/.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { Linter } from 'eslint';
import tseslint from 'typescript-eslint';
import imports from './imports.js';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-imports-'));
afterAll(() => fs.rmSync(root, { recursive: true, force: true }));

// The page: each key a file under src/, each value its text.
const PAGE = {
  'lib/day.ts': 'export const day = 1;\n',
  'components/ui/Modal.tsx': "import { day } from '../../lib/day';\nexport const Modal = day;\n",
  // a cycle of two, one side importing a type only
  'components/entities/Drawer.tsx': "import type { Parts } from './drawerParts';\nexport type Drawer = Parts;\n",
  'components/entities/drawerParts.tsx':
    "import type { Drawer } from './Drawer';\nexport type Parts = { drawer?: Drawer };\n",
  // a cycle of three through a dynamic import
  'views/graph/a.ts': "import { b } from './b';\nexport const a = b;\n",
  'views/graph/b.ts': "import { c } from './c';\nexport const b = c;\n",
  'views/graph/c.ts': "export const c = () => import('./a');\n",
  // one view importing another
  'views/today/TodayPage.tsx':
    "import { Modal } from '../../components/ui/Modal';\nimport { a } from '../graph/a';\nexport const page = [Modal, a];\n",
  'views/today/rules.ts': "import { day } from '../../lib/day';\nexport const rule = day;\n",
  // names handed on
  'views/today/again.ts':
    "import { day } from '../../lib/day';\nimport type { Parts } from '../../components/entities/drawerParts';\nexport { day };\nexport type { Parts };\nexport { rule } from './rules';\nexport * from './rules';\nexport const own = day;\nconst local = 2;\nexport { local };\n",
};
for (const [name, text] of Object.entries(PAGE)) {
  const file = path.join(root, 'src', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

const linter = new Linter({ configType: 'flat', cwd: root });
const CONFIG = [
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser },
    plugins: { kithward: imports },
    rules: { 'kithward/no-cycle': 'error', 'kithward/one-view-zone': 'error', 'kithward/no-reexport': 'error' },
  },
];

function findings(name) {
  const file = path.join(root, 'src', name);
  return linter
    .verify(PAGE[name], CONFIG, { filename: file })
    .map((message) => `${message.line}: ${message.ruleId} ${message.message}`);
}

describe('the import rules', () => {
  it.each([
    { name: 'lib/day.ts', expected: [] },
    { name: 'components/ui/Modal.tsx', expected: [] },
    { name: 'views/today/rules.ts', expected: [] },
    {
      name: 'components/entities/Drawer.tsx',
      expected: [
        '1: kithward/no-cycle Import cycle: Drawer.tsx -> drawerParts.tsx -> Drawer.tsx. Move what both sides need below them.',
      ],
    },
    {
      name: 'components/entities/drawerParts.tsx',
      expected: [
        '1: kithward/no-cycle Import cycle: drawerParts.tsx -> Drawer.tsx -> drawerParts.tsx. Move what both sides need below them.',
      ],
    },
    {
      name: 'views/graph/c.ts',
      expected: [
        '1: kithward/no-cycle Import cycle: c.ts -> a.ts -> b.ts -> c.ts. Move what both sides need below them.',
      ],
    },
    {
      // importing a file that is in a cycle is no cycle of the importer's
      name: 'views/today/TodayPage.tsx',
      expected: [
        "2: kithward/one-view-zone The view 'today' imports from the view 'graph'. What two views share lives in components/ or lib/.",
      ],
    },
    {
      name: 'views/today/again.ts',
      expected: [
        "3: kithward/no-reexport A module hands on names of '../../lib/day'. Import them from there where they are used.",
        "4: kithward/no-reexport A module hands on names of '../../components/entities/drawerParts'. Import them from there where they are used.",
        "5: kithward/no-reexport A module hands on names of './rules'. Import them from there where they are used.",
        "6: kithward/no-reexport A module hands on names of './rules'. Import them from there where they are used.",
      ],
    },
  ])('$name', ({ name, expected }) => {
    expect(findings(name)).toEqual(expected);
  });

  it('sees a cycle made after an earlier lint, and its end', () => {
    const name = 'lib/day.ts';
    const file = path.join(root, 'src', name);
    const text = "import { Modal } from '../components/ui/Modal';\nexport const day = Modal;\n";
    fs.writeFileSync(file, text);
    // a later time stamp, so the cached imports of the file are read again
    const later = new Date(Date.now() + 5_000);
    fs.utimesSync(file, later, later);
    expect(linter.verify(text, CONFIG, { filename: file }).map((message) => message.ruleId)).toEqual([
      'kithward/no-cycle',
    ]);
    fs.writeFileSync(file, PAGE[name]);
    const latest = new Date(Date.now() + 10_000);
    fs.utimesSync(file, latest, latest);
    expect(findings(name)).toEqual([]);
  });
});
