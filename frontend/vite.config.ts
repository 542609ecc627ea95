import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The window opens on the today page, and a tab opened at "/" or "/today" shows it too. The
// shared chunks its chunk imports (drawers, dialogs, icons) are named in the page's head, so
// that the main script asks for them beside the page's chunk (shell/pages.tsx) instead of the
// browser finding them only once that chunk has arrived and been read, which waits behind
// the first render. They are not preloaded by the head itself: read before the main script,
// they held back its evaluation and so the first calls.
const START_PAGE = '/src/views/today/TodayPage.tsx';
const START_PAGE_CHUNKS = 'kithward-start-page-chunks';
function preloadStartPage(): Plugin {
  let base = '/';
  return {
    name: 'kithward-preload-start-page',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle }) {
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((file) => file.type === 'chunk');
        const page = chunks.find((chunk) => chunk.facadeModuleId?.endsWith(START_PAGE));
        if (!page) throw new Error(`the start page ${START_PAGE} has no chunk of its own`);
        const files: string[] = [];
        const visit = (file: string) => {
          const chunk = chunks.find((c) => c.fileName === file);
          if (!chunk || chunk.isEntry || files.includes(file)) return;
          files.push(file);
          chunk.imports.forEach(visit);
        };
        page.imports.forEach(visit);
        const content = files.map((file) => `${base}${file}`).join(' ');
        return [{ tag: 'meta', attrs: { name: START_PAGE_CHUNKS, content }, injectTo: 'head' }];
      },
    },
  };
}

// The program embeds the build output; the development server stays on the loopback
// interface at the port the built-in configuration names.
export default defineConfig({
  plugins: [react(), preloadStartPage()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    chunkSizeWarningLimit: 2048,
    // A page's chunk imports the shared chunks it needs itself. Vite would also add a
    // modulepreload link for each of them from the page's thread as the page's code is
    // asked for, which the start page asks for while the main script is still being
    // evaluated: inserting them held the first render back, and the chunks come from
    // the program on the loopback (or the cache) either way.
    modulePreload: { resolveDependencies: (_file, deps, { hostType }) => (hostType === 'js' ? [] : deps) },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'lint/**/*.test.js'],
    setupFiles: ['src/testSetup.ts'],
    // make test runs these beside the sanitizer builds: a test's time there is mostly the
    // machine's. Five seconds (the default) failed a form test at random on a busy machine;
    // a hang still fails, later.
    testTimeout: 20_000,
  },
});
