// Today from the launch: the time from the program's start to today's counts drawn, in the
// program's own window (WebKitGTK on a virtual display, as bench/window_bench.mjs runs it)
// and in browser mode (Chromium sent to the bridge's address as soon as it is printed), for
// several builds side by side: each round launches every build in turn, so that what else
// the machine runs weighs on all of them alike. Each build has its own copy of the workspace,
// its own cache file and page storage, kept from launch to launch: a launch after the first
// finds the files kept from the last open and the onboarding behind it, as a user's does.
// The first two launches of each build and mode are not counted: the first reads the copy's
// files within two seconds of their writing, too soon for the cache to keep them (a change
// in that moment could not be told from none), so the second reads and keeps them again;
// a user's launch finds its files kept from the last one.
//   node bench/launch_bench.mjs BUILD [BUILD...] [--size L] [--rounds 5] [--modes window,browser]
// Per launch: today.from_launch_ms (the page's clock), and in the window the moments after
// the launch that the window's probe prints (its main loop's start, the engine's page process
// started and its first ask for the page, both by the program's own clock; the page's first
// call and its answer's delivery, as this script receives the lines), and the program's CPU
// time (user + system, its whole run). The launch so splits into the program's start up to
// the page process (page_process_ms), the engine's start up to the page's document
// (page_asked_ms), and the page's own start (first_call_ms, today.from_launch_ms). These machines have no GPU: both engines paint in software.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium, CHROMIUM_ARGS, root, startProgram, stopProgram, TIME_ZONE } from '../tests/e2e/support.mjs';
import { windowEnvironment } from './window_home.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? args[index + 1] : fallback;
};
const builds = args.filter((a, i) => !a.startsWith('--') && !args[i - 1]?.startsWith('--')).map((b) => path.resolve(b));
if (builds.length === 0) builds.push(path.resolve('build'));
const size = option('size', 'L');
const rounds = Number(option('rounds', '5'));
const modes = option('modes', 'window,browser').split(',');
const dataDir = process.env.KITHWARD_BENCH_DATA ?? path.join(builds[0], 'bench-data');
const probeText = fs
  .readFileSync(path.join(root, 'bench', 'window_probe.js'), 'utf8')
  .replace("'__EXTRA_STYLE__'", "''")
  .replace("'__PARTS__'", "''")
  .replace("'__ONLY_LAUNCH__'", 'true');

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-launch-'));
process.on('exit', () => fs.rmSync(temp, { recursive: true, force: true }));

// The CPU time (user + system, in ms) of a process that has ended, from getrusage of its
// waited-for children: the program is run under /usr/bin/time.
const timed = (command) => ['/usr/bin/time', '-f', 'cpu %U %S', ...command];
const cpuOf = (text) => {
  const match = text.match(/^cpu ([\d.]+) ([\d.]+)$/m);
  return match ? Math.round((Number(match[1]) + Number(match[2])) * 1000) : NaN;
};

function windowLaunch(build, home, workspace) {
  fs.mkdirSync(home, { recursive: true });
  const script = path.join(home, 'probe.js');
  fs.writeFileSync(script, probeText);
  const env = windowEnvironment(home, workspace, script, 120);
  return new Promise((resolve) => {
    const child = spawn(
      'dbus-run-session',
      ['--', 'xvfb-run', '-a', '-s', '-screen 0 1280x900x24', ...timed([path.join(build, 'kithward_window_smoke')])],
      { env, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const figures = {};
    let launched = NaN;
    let out = '';
    let err = '';
    child.stderr.on('data', (chunk) => (err += chunk));
    child.stdout.on('data', (chunk) => {
      const now = Date.now();
      out += chunk;
      const lines = out.split('\n');
      out = lines.pop();
      for (const raw of lines) {
        if (!raw.startsWith('kithward-smoke: ')) continue;
        const line = raw.slice('kithward-smoke: '.length);
        let moment;
        const started = line.match(/^main loop starts (\d+) ms after the launch$/);
        if (started) {
          launched = now - Number(started[1]);
          figures['main_loop_ms'] = Number(started[1]);
        } else if (line.startsWith('first call')) figures['first_call_ms'] = now - launched;
        else if ((moment = line.match(/^page process starts (-?\d+) ms after the launch$/))) figures['page_process_ms'] = Number(moment[1]);
        else if ((moment = line.match(/^page asked (\d+) ms after the launch$/))) figures['page_asked_ms'] = Number(moment[1]);
        else if (line === 'reply delivered') figures['first_reply_ms'] = now - launched;
        const figure = line.match(/^figure (\S+) (-?\d+)$/);
        if (figure) figures[figure[1]] = Number(figure[2]);
        if (line.startsWith('FAIL')) console.log(`  ${line}`);
      }
    });
    child.on('exit', () => {
      figures['cpu_ms'] = cpuOf(err);
      resolve(figures);
    });
  });
}

// The CPU time (user + system, in ms) a running process has spent so far.
function cpuSoFar(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Math.round(((Number(fields[11]) + Number(fields[12])) * 1000) / 100);
  } catch {
    return NaN;
  }
}

// The page is opened in a new tab of the build's Chromium as soon as the program prints its
// address, with the probe added to each new document before the page's own scripts run; the
// probe takes the moment just before the program was started as the launch.
async function browserLaunch(build, home, workspace, context) {
  const launched = Date.now();
  const program = startProgram({ binary: path.join(build, 'kithward'), temp: home, workspace });
  const page = await context.newPage();
  try {
    await page.addInitScript({ content: probeText.replace("'__LAUNCHED_AT__'", `'${launched}'`) });
    const bridge = await program.ready;
    await page.goto(bridge.address, { waitUntil: 'commit' });
    for (let i = 0; i < 2400; i++) {
      const state = await page.evaluate(() => window.__kwWalk && { done: window.__kwWalk.done, lines: window.__kwWalk.lines }).catch(() => null);
      if (state?.done) {
        const figures = { cpu_to_drawn_ms: cpuSoFar(program.child.pid) };
        for (const line of state.lines) {
          const figure = line.match(/^figure (\S+) (-?\d+)$/);
          if (figure) figures[figure[1]] = Number(figure[2]);
          if (line.startsWith('FAIL')) console.log(`  ${line}`);
        }
        return figures;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    return {};
  } finally {
    await page.close();
    await stopProgram(program.child);
  }
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};

console.log(`(no GPU on this machine: both engines paint in software) load: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const source = path.join(dataDir, size);
const setups = builds.map((build, index) => {
  const home = path.join(temp, `build${index}`);
  fs.mkdirSync(home, { recursive: true });
  const workspace = path.join(home, size);
  execFileSync('cp', ['-a', source, workspace]);
  return { build, home, workspace, runs: Object.fromEntries(modes.map((m) => [m, []])) };
});

// Browser mode: one Chromium per build, its storage kept, the page's launch time handed in
// as the page's script starts (the probe reads it as the moment the program was started).
const contexts = new Map();
for (const setup of setups) {
  if (!modes.includes('browser')) break;
  const context = await chromium.launchPersistentContext(path.join(setup.home, 'profile'), {
    executablePath: process.env.KITHWARD_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    timezoneId: TIME_ZONE,
    viewport: { width: 1280, height: 820 },
    args: CHROMIUM_ARGS,
  });
  contexts.set(setup, context);
}

async function launch(setup, mode) {
  if (mode === 'window') return windowLaunch(setup.build, path.join(setup.home, 'window'), setup.workspace);
  return browserLaunch(setup.build, path.join(setup.home, 'browser'), setup.workspace, contexts.get(setup));
}

const PRIMING = 2;
for (let round = 1 - PRIMING; round <= rounds; round++) {
  for (const mode of modes) {
    for (const setup of setups) {
      const figures = await launch(setup, mode);
      // The rounds up to 0 prime the cache file and the page's storage.
      if (round > 0) setup.runs[mode].push(figures);
      console.log(`  ${round <= 0 ? 'priming' : `round ${round}`} ${mode} ${path.basename(path.dirname(setup.build))}/${path.basename(setup.build)}: ${JSON.stringify(figures)}`);
    }
  }
}
for (const context of contexts.values()) await context.close();

console.log(`== ${size}, today from the launch (medians of ${rounds} launches) load: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
for (const mode of modes) {
  const names = [...new Set(setups.flatMap((s) => s.runs[mode].flatMap((f) => Object.keys(f))))].sort();
  console.log(`  ${mode}`);
  for (const name of names) {
    const values = setups.map((s) => median(s.runs[mode].map((f) => f[name])));
    console.log(`    ${name.padEnd(28)}${values.map((v) => String(v).padStart(10)).join('')}`);
  }
}
