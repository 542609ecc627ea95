import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The program embeds the build output; the development server stays on the loopback
// interface at the port the built-in configuration names.
export default defineConfig({
  plugins: [react()],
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
