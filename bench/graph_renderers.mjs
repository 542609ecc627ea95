// The graph's two candidate drawing libraries on a real workspace's graph, in Chromium:
// vis-network with its options for large graphs (physics off, straight edges, edges hidden
// while the view moves, labels only when readable, plain dots) and sigma.js (WebGL) over
// graphology. Both draw the whole filtered graph at the positions of the page's own worker
// layout; reported per library: the milliseconds to the first frame, the longest task, and
// the milliseconds per frame while the view is dragged and zoomed (and, for sigma, a hover's
// restyle of the busiest node's neighbourhood). "sigma-still" is sigma with its edges and
// labels hidden while the view moves. WebGL has no GPU on a machine without one: Chromium
// then draws it with SwiftShader, on the CPU, and the figures are those of that machine.
// GRAPH_PROFILE=1 writes a CPU profile of the drag beside the screenshots in build/.
//   node bench/graph_renderers.mjs [path/to/kithward] WORKSPACE [--renderers vis,sigma-still,sigma]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { chromium, CHROMIUM_ARGS, invokeCommand, root, startProgram, stopProgram } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? args[index + 1] : fallback;
};
const positional = args.filter((a, i) => !a.startsWith('--') && !args[i - 1]?.startsWith('--'));
const binary = path.resolve(positional[0] ?? 'build/kithward');
const workspace = path.resolve(positional[1]);
const renderers = option('renderers', 'vis,sigma').split(',');

const require = createRequire(path.join(root, 'frontend', 'package.json'));
const esbuild = require('esbuild');

// The page's avatars come from its components; drawn as plain dots here.
const stubComponents = {
  name: 'stub-components',
  setup(build) {
    build.onResolve({ filter: /^\.\.\/\.\.\/components$/ }, () => ({ path: 'components', namespace: 'stub' }));
    build.onLoad({ filter: /.*/, namespace: 'stub' }, () => ({
      contents: 'export const resolveAvatarImage = () => null;',
      loader: 'js',
    }));
  },
};

const bundle = await esbuild.build({
  entryPoints: [path.join(root, 'bench', 'graph_renderers', 'entry.ts')],
  bundle: true,
  write: false,
  format: 'iife',
  minify: true,
  nodePaths: [path.join(root, 'frontend', 'node_modules')],
  plugins: [stubComponents],
  logLevel: 'error',
});
const script = bundle.outputFiles[0].text;

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-graph-renderers-'));
const program = startProgram({ binary, temp, workspace });
const bridge = await program.ready;
const data = await invokeCommand(bridge, 'get_graph', {});
await stopProgram(program.child);

// WebGL here has no GPU: Chromium draws it with SwiftShader, which it allows only when asked
// (--enable-unsafe-swiftshader). The canvas of vis-network is drawn as the page benchmark
// draws it, by the CPU (--disable-gpu).
const launch = (webgl) =>
  chromium.launch({
    executablePath: process.env.KITHWARD_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: webgl
      ? [
          ...CHROMIUM_ARGS.filter((a) => a !== '--disable-gpu'),
          '--use-gl=angle',
          '--use-angle=swiftshader',
          '--enable-unsafe-swiftshader',
        ]
      : CHROMIUM_ARGS,
  });

const OBSERVER = () => {
  window.__tasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__tasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: true });
};
const longest = (page) =>
  page.evaluate(() => {
    const most = Math.max(0, ...window.__tasks);
    window.__tasks = [];
    return most;
  });

async function perFrame(page, how) {
  await page.evaluate(() => (window.benchFrames = 0));
  await longest(page);
  const t0 = await page.evaluate(() => performance.now());
  if (how === 'drag') {
    await page.mouse.move(200, 600);
    await page.mouse.down();
    for (let i = 1; i <= 30; i++) await page.mouse.move(200 + 8 * i, 600 - 6 * i);
    await page.mouse.up();
  } else {
    await page.mouse.move(640, 410);
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, i < 5 ? -60 : 60);
  }
  await page.waitForTimeout(100);
  const ms = await page.evaluate((from) => (performance.now() - 100 - from) / Math.max(1, window.benchFrames), t0);
  return { ms, task: await longest(page) };
}

for (const renderer of renderers) {
  const browser = await launch(renderer.startsWith('sigma'));
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await page.setContent(
      '<!doctype html><html><body style="margin:0"><div id="graph" style="position:absolute;inset:0;background:#f8f7f4"></div></body></html>',
    );
    await page.evaluate(OBSERVER);
    page.on('crash', () => console.error(`${renderer}: the page crashed`));
    page.on('console', (message) => console.error(`${renderer} console: ${message.text()}`));
    page.on('pageerror', (error) => console.error(`${renderer} error: ${error.message}`));
    await page.addScriptTag({ content: script });
    const webgl = await page.evaluate(() => {
      const gl = document.createElement('canvas').getContext('webgl');
      return gl ? gl.getParameter(gl.VERSION) + ' / ' + gl.getParameter(gl.RENDERER) : 'none';
    });
    await longest(page);
    const drawn = await page.evaluate(async ([graph, variant]) => window.benchGraph(graph, variant), [data, renderer]);
    const drawTask = await longest(page);
    await page.waitForTimeout(500);
    let cdp = null;
    if (process.env.GRAPH_PROFILE) {
      cdp = await page.context().newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    const drag = await perFrame(page, 'drag');
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      fs.writeFileSync(path.join(root, 'build', `graph-renderer-${renderer}.cpuprofile`), JSON.stringify(profile));
    }
    const zoom = await perFrame(page, 'wheel');
    const shot = path.join(root, 'build', `graph-renderer-${renderer}.png`);
    await page.screenshot({ path: shot });
    console.log(
      JSON.stringify({
        renderer,
        webgl,
        ...drawn,
        drawTask,
        dragMsPerFrame: drag.ms,
        dragTask: drag.task,
        zoomMsPerFrame: zoom.ms,
        zoomTask: zoom.task,
        shot,
      }),
    );
    await page.close();
  } finally {
    await browser.close();
  }
}
fs.rmSync(temp, { recursive: true, force: true });
