// End to end through the loopback bridge: starts the real program (`kithward --headless`)
// for a throw-away user, opens a workspace through "open_workspace" and times commands the
// way the page sends them. Reports per command the median, spread (p10..p90) and range of
// the unchanged case (nothing edited since the last command) and of the edited case (one
// person file rewritten by this script just before the command), the program's resident
// memory after the open and after the repeated commands, and its CPU time while idle.
// Each command's line pair is followed by the ratio of the two medians and the reply's size
// (the client's own JSON.parse of a large reply counts in its time, as it does for the page).
// Commands the program does not know are skipped, so the script measures whatever exists.
//   node bench/bridge_bench.mjs BINARY WORKSPACE [--rounds N] [--idle SECONDS]
// WORKSPACE is an existing folder (bench's kithward_generate writes one); the script
// rewrites one person file in it and restores its bytes at the end.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : fallback;
};
const positional = argv.filter((a, i) => !a.startsWith('--') && !(i > 0 && argv[i - 1].startsWith('--')));
const [binaryArg, workspaceArg] = positional;
if (!binaryArg || !workspaceArg) {
  console.error('usage: node bench/bridge_bench.mjs BINARY WORKSPACE [--rounds N] [--idle SECONDS]');
  process.exit(2);
}
const binary = path.resolve(binaryArg);
const workspace = path.resolve(workspaceArg);
const rounds = option('--rounds', 30);
const idleSeconds = option('--idle', 60);
const repeats = option('--repeats', 100);
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-bridge-bench-'));
const ticksPerSecond = 100; // USER_HZ on Linux

function start() {
  const env = {
    ...process.env,
    HOME: path.join(temp, 'home'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
    XDG_CACHE_HOME: path.join(temp, 'cache'),
  };
  const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const address = new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`no address within 30 s:\n${stderr}`)), 30_000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const m = stdout.match(/^Kithward: (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/m);
      if (m) {
        clearTimeout(timer);
        resolve({ base: m[1], token: m[2] });
      }
    });
    child.on('exit', (code) => reject(new Error(`kithward ended early (${code}):\n${stderr}`)));
  });
  return { child, address };
}

async function invoke(bridge, cmd, args = {}) {
  const response = await fetch(`${bridge.base}/__shell/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kithward-Token': bridge.token },
    body: JSON.stringify({ cmd, args }),
  });
  const text = await response.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = text;
  }
  return { status: response.status, body, ok: response.ok && body && body.ok !== false };
}

async function timed(bridge, cmd, args) {
  const t0 = process.hrtime.bigint();
  const reply = await invoke(bridge, cmd, args);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { ms, reply };
}

// The reply's size as sent (the envelope's JSON text), for the record beside the times.
const replyBytes = (reply) => Buffer.byteLength(JSON.stringify(reply.body));

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
  return { median: at(0.5), p10: at(0.1), p90: at(0.9), min: s[0], max: s[s.length - 1], n: s.length };
}

const fmt = (x) => x.toFixed(1);
const line = (label, st) =>
  `${label.padEnd(44)} median ${fmt(st.median).padStart(8)} ms  p10..p90 ${fmt(st.p10)}..${fmt(st.p90)}  min ${fmt(st.min)} max ${fmt(st.max)} (n=${st.n})`;

function procStat(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond; // utime + stime, seconds
}
function rssMb(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) / 1024 : NaN;
}

// The first person file in listing order, and a second valid form of it: the same file
// with its Markdown body extended by one line. Alternating the two is an outside edit.
function pickPersonFile() {
  const dir = path.join(workspace, 'people');
  const name = fs.readdirSync(dir).find((n) => n.endsWith('.md'));
  const file = path.join(dir, name);
  const original = fs.readFileSync(file);
  return { file, original, edited: Buffer.concat([original, Buffer.from('\nedited by the bench\n')]) };
}

async function main() {
  const program = start();
  const person = pickPersonFile();
  try {
    const bridge = await program.address;
    const pid = program.child.pid;
    const open = await timed(bridge, 'open_workspace', { path: workspace });
    if (!open.reply.ok) throw new Error(`open_workspace failed: ${JSON.stringify(open.reply.body)}`);
    console.log(line('open_workspace (scan + index)', stats([open.ms])));
    const rssOpen = rssMb(pid);

    const candidates = [
      ['get_workspace_status', {}],
      ['rescan_workspace', {}],
      ['list_persons', { query: {} }],
      ['get_person', null], // id filled in from list_persons
      ['list_interactions', { query: {} }],
      ['get_today_overview', {}],
    ];
    const present = [];
    for (const [cmd, args] of candidates) {
      let useArgs = args;
      if (cmd === 'get_person') {
        const listed = await invoke(bridge, 'list_persons', { query: {} });
        const items = listed.ok ? (listed.body.value ?? listed.body)?.items : undefined;
        const id = Array.isArray(items) && items.length ? items[0].id : undefined;
        if (id === undefined) {
          console.log(`get_person: skipped (no list_persons answer to take an id from)`);
          continue;
        }
        useArgs = { id };
      }
      const probe = await invoke(bridge, cmd, useArgs);
      if (!probe.ok) {
        console.log(`${cmd}: skipped (${JSON.stringify(probe.body).slice(0, 120)})`);
        continue;
      }
      present.push([cmd, useArgs]);
    }

    const results = {};
    for (const [cmd, args] of present) {
      const unchanged = [];
      const edited = [];
      let bytes = 0;
      for (let i = 0; i < rounds; i++) {
        const { ms, reply } = await timed(bridge, cmd, args);
        unchanged.push(ms);
        bytes = replyBytes(reply);
      }
      for (let i = 0; i < rounds; i++) {
        fs.writeFileSync(person.file, i % 2 === 0 ? person.edited : person.original);
        edited.push((await timed(bridge, cmd, args)).ms);
      }
      fs.writeFileSync(person.file, person.original);
      await invoke(bridge, cmd, args);
      results[cmd] = { unchanged: stats(unchanged), edited: stats(edited) };
      console.log(line(`${cmd} unchanged`, results[cmd].unchanged));
      console.log(line(`${cmd} after one outside edit`, results[cmd].edited));
      console.log(
        `${''.padEnd(44)} edited / unchanged median ${(results[cmd].edited.median / results[cmd].unchanged.median).toFixed(2)}×; reply ${(bytes / 1e6).toFixed(2)} MB`,
      );
    }

    const [repeatCmd, repeatArgs] = present.find(([c]) => c === 'list_persons') ?? present[0];
    const rssBefore = rssMb(pid);
    for (let i = 0; i < repeats; i++) await invoke(bridge, repeatCmd, repeatArgs);
    const rssAfter = rssMb(pid);
    console.log(
      `resident memory: ${fmt(rssOpen)} MB after open, ${fmt(rssBefore)} MB before and ` +
        `${fmt(rssAfter)} MB after ${repeats} × ${repeatCmd}`,
    );

    if (idleSeconds > 0) {
      await new Promise((r) => setTimeout(r, 3000)); // let the last watcher pass settle
      const cpu0 = procStat(pid);
      const t0 = Date.now();
      await new Promise((r) => setTimeout(r, idleSeconds * 1000));
      const cpu = procStat(pid) - cpu0;
      const wall = (Date.now() - t0) / 1000;
      console.log(
        `idle: ${fmt(cpu)} s CPU over ${fmt(wall)} s = ${((100 * cpu) / wall).toFixed(2)} % of one core; ` +
          `resident ${fmt(rssMb(pid))} MB`,
      );
    }
  } finally {
    fs.writeFileSync(person.file, person.original);
    program.child.kill('SIGTERM');
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
