// The page timed by itself (bench/window_probe.js) in both engines it meets, side by side:
// the program's own window (WebKitGTK, on a virtual display, driven by the window's probe
// as tests/desktop/window_routes.sh drives it) and Chromium over the browser bridge. Each
// size is opened from a copy of KITHWARD_BENCH_DATA/<size>, as a run may write. Per engine
// the program runs `--rounds` times; each figure is the median over the runs. The window is
// launched once more with its home kept, to time today from the launch and the dialogs'
// openings there (dialog.NAME.relaunch.*). Without a GPU a dialog's first opening in a
// process can wait for Mesa's software OpenGL to compile programs for the compositor; Mesa
// keeps them in XDG_CACHE_HOME, so each run's first launch, in a fresh home, is a machine's
// very first launch, and the relaunch finds the programs its first launch compiled, as a
// user's later launches do.
//   node bench/window_bench.mjs [build] [--sizes S,L] [--rounds 3] [--engines window,chromium] [--style FILE]
//     [--parts clicks,scroll,dialogs,graph] [--window-env NAME=VALUE,...]
// These machines have no GPU: both engines paint in software. The window runs with the
// engine settings the program chooses for such a machine (app/shell/engine_settings.hpp);
// --window-env WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 times the engine's own choice beside it.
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
const build = path.resolve(args.find((a, i) => !a.startsWith('--') && !args[i - 1]?.startsWith('--')) ?? 'build');
const sizes = option('sizes', 'S,L').split(',');
const rounds = Number(option('rounds', '3'));
const engines = option('engines', 'window,chromium').split(',');
const dataDir = process.env.KITHWARD_BENCH_DATA ?? path.join(build, 'bench-data');
// --style FILE: a style sheet added to the page before the probe starts (to try a change).
const styleFile = option('style', '');
// --parts: the walk's parts to run (all by default); today from the launch is always timed.
const parts = option('parts', '');
// --window-env: variables the window's process gets on top of its own (to try an engine
// setting; NAME= removes one).
const windowEnv = Object.fromEntries(
  option('window-env', '')
    .split(',')
    .filter(Boolean)
    .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]),
);
const probeText = fs
  .readFileSync(path.join(root, 'bench', 'window_probe.js'), 'utf8')
  .replace("'__EXTRA_STYLE__'", JSON.stringify(styleFile ? fs.readFileSync(styleFile, 'utf8') : ''))
  .replace("'__PARTS__'", JSON.stringify(parts));

function workspaceCopy(size, temp) {
  const source = path.join(dataDir, size);
  if (!fs.existsSync(path.join(source, 'kithward.workspace.json'))) {
    fs.mkdirSync(dataDir, { recursive: true });
    execFileSync(path.join(build, 'bench', 'kithward_generate'), [source, size], { stdio: 'inherit' });
  }
  const copy = path.join(temp, size);
  execFileSync('cp', ['-a', source, copy]);
  return copy;
}

// The CPU time of the processes that show the page, sampled every 100 ms while a run
// lasts: `owns(pid, parents)` picks them (the window's process tree, or Chromium's
// processes by their profile folder). Stretches the probe marks ("phase NAME FROM TO N")
// become the figures NAME.cpu_ms (per one of N): on a machine others load, the CPU an
// engine spends on a frame sways less than the frames it shows.
const TICKS_PER_S = 100;
function cpuSampler(owns) {
  const samples = [];
  const sample = () => {
    const parent = new Map();
    const cpu = new Map();
    for (const name of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        parent.set(Number(name), Number(fields[1]));
        cpu.set(Number(name), (Number(fields[11]) + Number(fields[12])) / TICKS_PER_S);
      } catch {
        // The process ended meanwhile.
      }
    }
    let total = 0;
    for (const [pid, seconds] of cpu) if (owns(pid, parent)) total += seconds;
    samples.push([Date.now(), total]);
  };
  const timer = setInterval(sample, 100);
  const at = (time) => samples.reduce((best, s) => (Math.abs(s[0] - time) < Math.abs(best[0] - time) ? s : best))[1];
  return {
    stop: () => clearInterval(timer),
    figures(lines) {
      const figures = {};
      for (const line of lines) {
        const match = line.match(/^phase (\S+) (\d+) (\d+) (\d+)$/);
        if (!match || samples.length === 0) continue;
        const [, name, from, to, count] = match;
        figures[`${name}.cpu_ms`] = Math.round(((at(Number(to)) - at(Number(from))) * 1000) / Math.max(1, Number(count)));
      }
      return figures;
    },
  };
}
const descendantOf = (root) => (pid, parent) => {
  for (let p = pid, depth = 0; p > 1 && depth < 32; p = parent.get(p), depth++) if (p === root) return true;
  return false;
};

const figuresOf = (lines, sampler) => {
  const figures = sampler ? sampler.figures(lines) : {};
  for (const line of lines) {
    const match = line.match(/^figure (\S+) (-?\d+)$/);
    if (match) figures[match[1]] = Number(match[2]);
    else if (line.startsWith('FAIL')) console.log(`  ${line}`);
  }
  return figures;
};

// One run of the window: the figures of the probe's lines, as the window's probe prints them.
function windowRun(workspace, home, probe, seconds = 600) {
  const script = path.join(home, 'probe.js');
  const env = { ...windowEnvironment(home, workspace, script, seconds), ...windowEnv };
  for (const [name, value] of Object.entries(windowEnv)) if (value === '') delete env[name];
  return new Promise((resolve) => {
    // The window's probe writes the moment its process started into the script: the probe
    // times today from it.
    fs.writeFileSync(script, probe);
    const child = spawn(
      'dbus-run-session',
      ['--', 'xvfb-run', '-a', '-s', '-screen 0 1280x900x24', path.join(build, 'kithward_window_smoke')],
      { env, stdio: ['ignore', 'pipe', 'ignore'] },
    );
    const sampler = cpuSampler(descendantOf(child.pid));
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('exit', () => {
      sampler.stop();
      const lines = out
        .split('\n')
        .filter((l) => l.startsWith('kithward-smoke: '))
        .map((l) => l.slice('kithward-smoke: '.length));
      resolve(figuresOf(lines, sampler));
    });
  });
}

async function chromiumRun(workspace, temp) {
  const program = startProgram({ binary: path.join(build, 'kithward'), temp, workspace });
  const bridge = await program.ready;
  const context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
    executablePath: process.env.KITHWARD_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    timezoneId: TIME_ZONE,
    viewport: { width: 1280, height: 820 },
    args: CHROMIUM_ARGS,
  });
  const profile = path.join(temp, 'profile');
  const chromiumPid = new Map(); // pid → whether it is one of this run's Chromium
  const sampler = cpuSampler((pid) => {
    if (!chromiumPid.has(pid)) {
      try {
        chromiumPid.set(pid, fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile));
      } catch {
        return false; // the process ended meanwhile
      }
    }
    return chromiumPid.get(pid);
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(bridge.address);
    const lines = [];
    for (let i = 0; i < 1200; i++) {
      try {
        const state = await page.evaluate(
          (probe) => (window.__kwWalk ? { done: window.__kwWalk.done, lines: window.__kwWalk.lines.splice(0) } : { started: eval(probe) }),
          probeText,
        );
        lines.push(...(state.lines ?? []));
        if (state.done) break;
      } catch {
        // The page reloads once to take the onboarding as seen.
      }
      await new Promise((r) => setTimeout(r, 500));
    }
    return figuresOf(lines, sampler);
  } finally {
    sampler.stop();
    await context.close();
    await stopProgram(program.child);
  }
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};

// Click figures of several rounds are one figure per route.
function summarize(runs) {
  const all = {};
  for (const figures of runs) {
    for (const [name, value] of Object.entries(figures)) {
      const key = name.replace(/^click\.(\w+)\.\d+\./, 'click.$1.');
      (all[key] ??= []).push(value);
    }
  }
  return Object.fromEntries(Object.entries(all).map(([k, v]) => [k, median(v)]));
}

console.log('(no GPU on this machine: both engines paint in software)');
for (const size of sizes) {
  const results = {};
  for (const engine of engines) {
    const runs = [];
    for (let round = 0; round < rounds; round++) {
      const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-engines-'));
      try {
        const workspace = workspaceCopy(size, temp);
        if (engine === 'window') {
          const home = path.join(temp, 'home');
          const figures = await windowRun(workspace, home, probeText);
          // Launched again with the page's storage kept: the onboarding is behind it, and the
          // compositor's programs are in Mesa's cache, as on a user's later launches.
          const again = await windowRun(
            workspace,
            home,
            probeText.replace("'__ONLY_LAUNCH__'", 'true').replace("'__RELAUNCH_DIALOGS__'", 'true'),
            120,
          );
          for (const [name, value] of Object.entries(again))
            if (name === 'today.from_launch_ms' || name.includes('.relaunch.')) figures[name] = value;
          runs.push(figures);
        } else {
          runs.push(await chromiumRun(workspace, temp));
        }
        // Each run's figures as they come, so that a long walk leaves what it measured.
        console.log(`  ${size} ${engine} run ${round + 1}: ${JSON.stringify(runs[runs.length - 1])}`);
      } finally {
        fs.rmSync(temp, { recursive: true, force: true });
      }
    }
    results[engine] = summarize(runs);
  }
  console.log(`== ${size} (medians of ${rounds} runs)`);
  const names = [...new Set(engines.flatMap((e) => Object.keys(results[e])))].sort();
  console.log(`  ${'figure'.padEnd(40)}${engines.map((e) => e.padStart(12)).join('')}`);
  for (const name of names) console.log(`  ${name.padEnd(40)}${engines.map((e) => String(results[e][name] ?? '-').padStart(12)).join('')}`);
}
