// The page's speed on a real workspace: Chromium drives the real program (browser mode)
// and, per route, reports the median time from the navigation to the route's data drawn,
// the longest task that blocked the page's thread meanwhile, and the page's JS heap after.
// Each page adds its scenarios as a file in bench/page/ whose default export is a list of
//   { name, route, ready: async (page) => …, actions?: [{ name, run: async (page) => … }],
//     setup?: async (page) => …, env?: { NAME: value } }
// `ready` resolves once the route's data is drawn; an action's `run` resolves once its effect
// is drawn (both measured from just before they are called). A `run` may instead resolve with
// the milliseconds the page itself measured from the input event to the frame that shows the
// effect: then the driver's own steps before the input (finding the target, waiting for it to
// be still) are not counted. A `run` that opens a tab of its own resolves with { ms, task }:
// its time and the longest task of that tab's thread.
//
//   node bench/page_bench.mjs [path/to/kithward] [--sizes S,L] [--rounds 7] [--only persons]
//                             [--locale en-US] [--routes-only]
// --routes-only skips the scenarios' actions (the route draws alone, for comparing locales).
// Workspaces come from KITHWARD_BENCH_DATA/<size> (made by build/bench/kithward_generate
// DIR/<size> <size> when missing).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium, CHROMIUM_ARGS, root, startProgram, stopProgram, TIME_ZONE } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? args[index + 1] : fallback;
};
const FLAGS = new Set(['--routes-only']);
const takesValue = (arg) => arg?.startsWith('--') && !FLAGS.has(arg);
const binary = path.resolve(args.find((a, i) => !a.startsWith('--') && !takesValue(args[i - 1])) ?? 'build/kithward');
const sizes = option('sizes', 'S,L').split(',');
const rounds = Number(option('rounds', '7'));
const only = option('only', '');
const locale = option('locale', 'zh-CN');
const routesOnly = args.includes('--routes-only');
const dataDir = process.env.KITHWARD_BENCH_DATA ?? path.join(os.tmpdir(), 'kithward-bench-data');
const generator = path.join(path.dirname(binary), 'bench', 'kithward_generate');

async function loadScenarios() {
  const folder = path.join(root, 'bench', 'page');
  const files = fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => f.endsWith('.mjs')).sort() : [];
  const all = [];
  for (const file of files) {
    const module = await import(path.join(folder, file));
    for (const scenario of module.default ?? []) all.push(scenario);
  }
  return only ? all.filter((s) => only.split(',').some((name) => s.name.startsWith(name))) : all;
}

function workspaceFor(size) {
  const folder = path.join(dataDir, size);
  if (!fs.existsSync(path.join(folder, 'kithward.workspace.json'))) {
    fs.mkdirSync(dataDir, { recursive: true });
    console.log(`generating workspace ${size} in ${folder}`);
    execFileSync(generator, [folder, size], { stdio: 'inherit' });
  }
  return folder;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};

// Long tasks are collected from the page's own observer; the harness reads and clears them.
const OBSERVER = () => {
  window.__benchTasks = [];
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__benchTasks.push(entry.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // No long-task timing in this engine: the column stays empty.
  }
};

async function longestTask(page) {
  return page.evaluate(() => {
    const tasks = window.__benchTasks ?? [];
    window.__benchTasks = [];
    return tasks.length ? Math.max(...tasks) : 0;
  });
}

async function heapMb(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize / 1048576;
}

// Leaves the route for another one, so the next navigation draws the route afresh.
async function navigate(page, route) {
  await page.evaluate((address) => {
    window.history.pushState(null, '', address);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, route);
}

async function measure(page, run) {
  await longestTask(page);
  const t0 = performance.now();
  const inPage = await run();
  // A run in a tab of its own answers that tab's figures: the page's thread it blocked is not this one.
  if (inPage !== null && typeof inPage === 'object') return inPage;
  const ms = typeof inPage === 'number' ? inPage : performance.now() - t0;
  await page.waitForTimeout(50);
  return { ms, task: await longestTask(page) };
}

async function benchSize(size, scenarios) {
  const workspace = workspaceFor(size);
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-page-bench-'));
  // A scenario may need the program started with some environment (an address book).
  const env = Object.assign({}, ...scenarios.map((s) => s.env ?? {}));
  const program = startProgram({ binary, temp, workspace, env });
  const bridge = await program.ready;
  const context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
    executablePath: process.env.KITHWARD_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    locale,
    timezoneId: TIME_ZONE,
    viewport: { width: 1280, height: 820 },
    args: [...CHROMIUM_ARGS, '--enable-precise-memory-info'],
  });
  await context.addInitScript(
    ({ lang }) => {
      localStorage.setItem('kithward:onboarding-completed', 'true');
      localStorage.setItem('kithward:shortcut-hint-shown', 'true');
      if (lang) localStorage.setItem('kithward-language', lang);
    },
    { lang: locale.startsWith('en') ? 'en' : null },
  );
  await context.addInitScript(OBSERVER);
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(60_000);
  // For a scenario that opens a tab of its own.
  page.benchBridge = bridge;
  const cdp = await context.newCDPSession(page);
  const rows = [];
  try {
    await page.goto(bridge.address);
    await page.locator('.app-shell').waitFor();
    for (const scenario of scenarios) {
      await scenario.setup?.(page);
      const times = [];
      let task = 0;
      for (let round = 0; round < rounds + 1; round++) {
        await navigate(page, scenario.away ?? (scenario.route === '/profile' ? '/tags' : '/profile'));
        await page.waitForTimeout(100);
        const result = await measure(page, async () => {
          await navigate(page, scenario.route);
          await scenario.ready(page);
        });
        // The first round loads the page's code and warms the program: it is not counted.
        if (round > 0) {
          times.push(result.ms);
          task = Math.max(task, result.task);
        }
      }
      rows.push({ what: `${scenario.name} (${scenario.route})`, ms: median(times), task, heap: await heapMb(page, cdp) });
      for (const action of routesOnly ? [] : (scenario.actions ?? [])) {
        const actionTimes = [];
        let actionTask = 0;
        for (let round = 0; round < (action.rounds ?? rounds); round++) {
          await action.before?.(page);
          const result = await measure(page, () => action.run(page));
          actionTimes.push(result.ms);
          actionTask = Math.max(actionTask, result.task);
          await action.after?.(page);
        }
        rows.push({ what: `  ${scenario.name}: ${action.name}`, ms: median(actionTimes), task: actionTask, heap: await heapMb(page, cdp) });
      }
    }
  } finally {
    await context.close().catch(() => {});
    await stopProgram(program.child);
    fs.rmSync(temp, { recursive: true, force: true });
  }
  return rows;
}

const scenarios = await loadScenarios();
if (!scenarios.length) {
  console.log('page bench: no scenarios in bench/page/');
  process.exit(0);
}
for (const size of sizes) {
  const rows = await benchSize(size, scenarios);
  console.log(`\nworkspace ${size} (${locale}), ${rounds} rounds: median ms | longest task ms | JS heap MB`);
  for (const row of rows) {
    console.log(`${row.what.padEnd(52)} ${row.ms.toFixed(1).padStart(9)} ${row.task.toFixed(0).padStart(8)} ${row.heap.toFixed(1).padStart(8)}`);
  }
}
