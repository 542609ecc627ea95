// Lint rules of the page: TypeScript's recommended set and React's rules of hooks, whose
// missing-dependency findings are real faults (a stale closure reads old state). The
// folders' imports run one way, shell -> views -> components -> lib / api: a folder
// never imports one above it, so no cycle can run through the shell. Inside them the
// local rules of lint/imports.js hold: no import cycle at all (type-only and dynamic
// imports count), no view imports another view's folder, and names are imported from the
// module that defines them (deep paths; no module hands on another's names, except api/,
// whose index is the one road to the back end). In components/, the generic pieces (ui/)
// never import the pieces of one kind of record (entities/).
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import kithwardImports from './lint/imports.js';

// An import of any module under one of `folders` (relative or not), by path segment.
function layerBelow(folders, why) {
  return {
    'no-restricted-imports': ['error', { patterns: [{ regex: `(^|/)(${folders.join('|')})(/|$)`, message: why }] }],
  };
}

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { kithward: kithwardImports },
    rules: { 'kithward/no-cycle': 'error', 'kithward/one-view-zone': 'error', 'kithward/no-reexport': 'error' },
  },
  { files: ['src/api/**/*.{ts,tsx}'], rules: { 'kithward/no-reexport': 'off' } },
  {
    files: ['src/views/**/*.{ts,tsx}'],
    rules: layerBelow(['shell'], 'A view is shown by the shell and never imports it; what both need lives in lib/.'),
  },
  {
    files: ['src/components/**/*.{ts,tsx}'],
    rules: layerBelow(
      ['shell', 'views'],
      'A component serves the views and never imports them or the shell; what they share lives in lib/.',
    ),
  },
  {
    files: ['src/components/ui/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: layerBelow(
      ['shell', 'views', 'entities'],
      'A generic piece serves every kind of record and never imports the pieces of one kind (components/entities/).',
    ),
  },
  {
    files: ['src/lib/**/*.{ts,tsx}', 'src/api/**/*.{ts,tsx}'],
    rules: layerBelow(
      ['shell', 'views', 'components'],
      'lib/ and api/ are the bottom of the page and import nothing above them.',
    ),
  },
);
