// End to end through the loopback bridge: starts the real program (`kithward --headless`)
// for a throw-away user, opens a workspace through "open_workspace" and times commands the
// way the page sends them, over one kept-alive connection. Reports:
//   - the open: fresh (empty cache) and again in a second program with the cache file the
//     first one left (the folder unchanged), beside one- and eight-thread reads of every file
//     of the folder (bench/read_folder_main.cpp), with the program's peak and settled resident memory,
//     in wall time and in CPU time (the program's, and the one-thread read's own), which the
//     machine's load moves much less; and the first get_graph after each reopen, in wall
//     and CPU time;
//   - every read command's median (p10..p90) on the unchanged workspace;
//   - the next read after one outside edit of a person file, and after each kind of write
//     made through the bridge (a creation, a deletion and an update of each kind, the owner
//     profile's update), each as a ratio to the same read on the unchanged workspace (read
//     in a tight loop, and read after a pause as long as a write in the same rounds as the
//     writes), with a count of those within twice each, and each write's own time (a write
//     checks the tombstones of its kind, of which the workspace holds more with every
//     deletion); the whole graph and a depth-1 ego graph among the next reads, each next
//     read also with the program's CPU time per call;
//   - the same next reads once the watcher has reported each write back (--echo-rounds
//     rounds, 3 s after the write), as a ratio to the unchanged read and with each read's
//     page faults, beside a call the
//     bridge answers alone after the same wait and back to back; the first compact
//     graph (what the graph page asks for) after an open, in a program of its own, and after
//     a start-up that reopens the workspace remembered;
//   - the bytes per second of the four large replies, to their last byte (the reply read as
//     bytes, not parsed);
//   - how many connections the bridge needed for all of it, and the CPU time while idle.
// Commands the program does not know, or that refuse their arguments, are skipped.
// With --record DIR it measures nothing: it writes every read's reply, the bytes as the
// bridge sent them, to DIR/LABEL.json (blanks in the label as _), so that two programs'
// replies can be compared byte for byte (`cmp` or `diff -r`).
//   node bench/bridge_bench.mjs BINARY WORKSPACE [--rounds N] [--write-rounds N] [--idle SECONDS]
//                               [--only LABEL,LABEL] [--kinds KIND,KIND] [--no-folder-reads]
//                               [--open-rounds N] [--open-only] [--echo-rounds N] [--record DIR]
// --open-rounds N repeats the pair of opens (fresh, then again with the cache kept) N times
// (3 by default) and reports the medians; --open-only stops after them (and the first
// graph after each reopen).
// WORKSPACE is an existing folder (bench's kithward_generate writes one). The script
// rewrites one person file in it and restores its bytes; what it creates it deletes again,
// leaving tombstones (as the page's deletions do).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : fallback;
};
const positional = argv.filter((a, i) => !a.startsWith('--') && !(i > 0 && argv[i - 1].startsWith('--')));
// --only takes a list of read labels, --kinds a list of the kinds whose writes are timed
// (person, organization, ...); the other options a number.
const [binaryArg, workspaceArg] = positional;
if (!binaryArg || !workspaceArg) {
  console.error('usage: node bench/bridge_bench.mjs BINARY WORKSPACE [--rounds N] [--idle SECONDS]');
  process.exit(2);
}
const binary = path.resolve(binaryArg);
const workspace = path.resolve(workspaceArg);
const rounds = option('--rounds', 15);
// A next read of a fraction of a millisecond moves by as much from one call to the next on a
// shared machine; six rounds left its median at the mercy of one or two slow calls.
const writeRounds = option('--write-rounds', 20);
const idleSeconds = option('--idle', 10);
const openRounds = Math.max(1, option('--open-rounds', 3));
const openOnly = argv.includes('--open-only');
// --echo-rounds N: rounds of each write whose next reads are timed again once the watcher
// has reported the write back (3 by default; 0 leaves them out).
const echoRounds = option('--echo-rounds', 3);
const echoWaitMs = 3000;
const recordArg = argv.indexOf('--record');
const recordDir = recordArg >= 0 ? path.resolve(argv[recordArg + 1]) : null;
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-bridge-bench-'));
const ticksPerSecond = 100; // USER_HZ on Linux

function start() {
  const env = {
    ...process.env,
    HOME: path.join(temp, 'home'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
    XDG_CACHE_HOME: path.join(temp, 'cache'),
    XDG_DATA_HOME: path.join(temp, 'data'),
  };
  const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const address = new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`no address within 30 s:\n${stderr}`)), 30_000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const m = stdout.match(/^Kithward: http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})$/m);
      if (m) {
        clearTimeout(timer);
        resolve({ port: Number(m[1]), token: m[2], connection: new Connection(Number(m[1]), m[2]) });
      }
    });
    child.on('exit', (code) => reject(new Error(`kithward ended early (${code}):\n${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { child, address, exited };
}

// The page's one kept-alive connection, as the client of these figures. Every piece of a
// reply is received into one buffer kept for the whole run and copied into a second one,
// kept too, that holds the reply: node's own HTTP client takes a fresh buffer for every
// piece of 64 KB and another for the whole, and on a virtual machine whose page faults are
// dear its receiving of a reply of several megabytes took 2 to 40 ms of its own, which
// then stood in the figures of the program. The bytes of a reply are valid until the next
// call. A connection the program closes is opened again on the next call, and counted.
class Connection {
  constructor(port, token) {
    this.port = port;
    this.token = token;
    this.opened = 0;
    this.socket = null;
    this.piece = Buffer.allocUnsafe(4 << 20);
    this.body = Buffer.allocUnsafe(1 << 20);
    this.pending = null;
  }

  async connect() {
    this.opened += 1;
    const socket = net.connect({
      port: this.port,
      host: '127.0.0.1',
      onread: { buffer: this.piece, callback: (n, piece) => this.received(piece, n) },
    });
    socket.setNoDelay(true);
    socket.on('close', () => {
      if (this.socket === socket) this.socket = null;
      this.fail(new Error('the bridge closed the connection during a call'));
    });
    socket.on('error', (error) => this.fail(error));
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    this.socket = socket;
  }

  fail(error) {
    const pending = this.pending;
    this.pending = null;
    if (pending) pending.reject(error);
  }

  // Appends `n` bytes of `piece` to the reply being received; settles the call once its
  // body is whole.
  received(piece, n) {
    const call = this.pending;
    if (!call) return;
    let from = 0;
    if (call.length < 0) {
      call.head += piece.latin1Slice(0, n);
      const end = call.head.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = call.head.slice(0, end);
      call.status = Number(head.slice(9, 12));
      const length = head.match(/\r\ncontent-length: *(\d+)/i);
      if (!length) {
        this.fail(new Error(`a reply without a length: ${head}`));
        return;
      }
      call.length = Number(length[1]);
      call.closes = /\r\nconnection: *close/i.test(head);
      from = n - (call.head.length - end - 4);
      // With room to spare: a reply that grows by a record with each creation would
      // otherwise be received into memory mapped afresh every time.
      if (this.body.length < call.length) this.body = Buffer.allocUnsafe(call.length + (call.length >> 2));
    }
    const take = Math.min(n - from, call.length - call.got);
    piece.copy(this.body, call.got, from, from + take);
    call.got += take;
    if (call.got < call.length) return;
    const ms = Number(process.hrtime.bigint() - call.t0) / 1e6;
    this.pending = null;
    if (call.closes) {
      this.socket?.destroy();
      this.socket = null;
    }
    call.resolve({ status: call.status, bytes: this.body.subarray(0, call.length), ms });
  }

  async call(cmd, args) {
    if (!this.socket) await this.connect();
    const body = JSON.stringify({ cmd, args });
    const request =
      `POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:${this.port}\r\n` +
      `Content-Type: application/json\r\nX-Kithward-Token: ${this.token}\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    return new Promise((resolve, reject) => {
      this.pending = {
        resolve,
        reject,
        head: '',
        length: -1,
        got: 0,
        status: 0,
        closes: false,
        t0: process.hrtime.bigint(),
      };
      this.socket.write(request);
    });
  }

  close() {
    const socket = this.socket;
    this.socket = null;
    socket?.destroy();
  }
}

// One call; the reply's bytes as received, with the time to the last byte.
function post(bridge, cmd, args = {}) {
  return bridge.connection.call(cmd, args);
}

async function invoke(bridge, cmd, args = {}) {
  const raw = await post(bridge, cmd, args);
  let parsed;
  try {
    parsed = JSON.parse(raw.bytes.toString('utf8'));
  } catch {
    parsed = raw.bytes.toString('utf8');
  }
  const ok = raw.status >= 200 && raw.status < 300 && parsed && parsed.ok !== false;
  return {
    ...raw,
    body: parsed,
    value: parsed && typeof parsed === 'object' && 'value' in parsed ? parsed.value : parsed,
    ok,
  };
}

// `rounds` calls of one read: the time of each, and the size of the last reply.
async function rounded(bridge, read) {
  const times = [];
  let bytes = 0;
  for (let i = 0; i < rounds; i++) {
    const reply = await post(bridge, read.cmd, read.args);
    times.push(reply.ms);
    bytes = reply.bytes.length;
  }
  return { times, bytes };
}

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
  return { median: at(0.5), p10: at(0.1), p90: at(0.9), min: s[0], max: s[s.length - 1], n: s.length };
}

const fmt = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));
const line = (label, st) =>
  `${label.padEnd(52)} median ${fmt(st.median).padStart(7)} ms  p10..p90 ${fmt(st.p10)}..${fmt(st.p90)} (n=${st.n})`;

function procStat(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond; // utime + stime, seconds
}
// The program's CPU time in seconds to the nanosecond, its threads' run times summed
// (schedstat): a next read of a millisecond or two is below procStat's tick.
function threadsCpu(pid) {
  let ns = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return ns / 1e9;
}
// The program's minor page faults so far: memory it gave back and touches again.
function minorFaults(pid) {
  return Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[7]);
}
function memoryMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number((status.match(new RegExp(`${key}:\\s+(\\d+) kB`)) ?? [0, NaN])[1]);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

// Every file of the folder, for the reads the open is measured against.
function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) files.push(full);
    }
  };
  walk(root);
  return files;
}
// Every listed file read with open, read and close by the build's kithward_read_folder, on one
// thread or shared among eight. (`cat` maps and unmaps a buffer per file, which on some
// virtual machines costs more than the read itself.)
const folderReader = path.join(path.dirname(binary), 'bench', 'kithward_read_folder');
async function readFolder(files, threads) {
  const list = path.join(temp, 'files');
  fs.writeFileSync(list, files.join('\0'));
  const out = await new Promise((resolve, reject) => {
    const child = spawn(folderReader, [list, String(threads)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let text = '';
    child.stdout.on('data', (chunk) => (text += chunk));
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(text) : reject(new Error(`${folderReader}: ${code}`))));
  });
  const [, bytes, ms, cpu] = out.trim().split(' ').map(Number);
  return { ms, bytes, cpu: cpu ?? NaN };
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

const firstId = (value) => {
  const items = Array.isArray(value) ? value : value?.items;
  return Array.isArray(items) && items.length ? items[0].id : undefined;
};

// Every read command with its arguments, [label, args, command when the label is not one],
// and the ids they use: those of the first entity of each list.
async function readsOf(bridge) {
  const ids = {};
  ids.person = firstId((await invoke(bridge, 'list_persons', { query: {} })).value);
  ids.organization = firstId((await invoke(bridge, 'list_organizations', { query: {} })).value);
  ids.tag = firstId((await invoke(bridge, 'list_tags', { query: {} })).value);
  ids.project = firstId((await invoke(bridge, 'list_projects', { query: {} })).value);
  ids.archive = firstId((await invoke(bridge, 'list_archives', { query: {} })).value);
  ids.relationshipType = firstId((await invoke(bridge, 'list_relationship_types', { query: {} })).value);

  const reads = [
    ['get_workspace_status', {}],
    ['get_workspace_diagnostics', {}],
    ['get_pending_operations', {}],
    ['list_persons', { query: {} }],
    ['list_persons by text', { query: { q: '张' } }, 'list_persons'],
    ['list_persons by one character', { query: { q: '李' } }, 'list_persons'],
    ['get_person', { id: ids.person }],
    ['get_person_profile', { id: ids.person }],
    ['list_person_relationships', { personId: ids.person }],
    ['get_owner_profile', {}],
    ['list_organizations', { query: {} }],
    ['get_organization', { id: ids.organization }],
    ['get_organization_profile', { id: ids.organization }],
    ['list_relationships', {}],
    ['list_relationship_types', { query: {} }],
    ['list_tags', { query: {} }],
    ['get_tag_profile', { id: ids.tag }],
    ['get_network_stats', {}],
    ['get_bridge_people', {}],
    ['list_interactions', { query: {} }],
    ['list_interactions by person', { query: { person_id: ids.person } }, 'list_interactions'],
    ['list_interactions by project', { query: { project_id: ids.project } }, 'list_interactions'],
    ['list_interactions by text', { query: { q: 'coffee' } }, 'list_interactions'],
    ['list_interactions by one character', { query: { q: 'a' } }, 'list_interactions'],
    ['list_interactions by type', { query: { interaction_type: '电话' } }, 'list_interactions'],
    ['list_reminders', { query: {} }],
    ['list_today_reminders', {}],
    ['list_overdue_reminders', {}],
    ['get_today_overview', {}],
    ['get_streak', {}],
    ['tick_streak', {}],
    ['get_heatmap', {}],
    ['get_heatmap by person', { personId: ids.person }, 'get_heatmap'],
    ['get_insights', {}],
    ['get_mood_stats', {}],
    ['get_achievements', {}],
    ['check_achievements', {}],
    ['get_graph', {}],
    ['get_graph compact', { form: 'compact' }, 'get_graph'],
    ['get_ego_graph depth 1', { nodeId: `person-${ids.person}`, depth: 1 }, 'get_ego_graph'],
    ['get_ego_graph depth 2', { nodeId: `person-${ids.person}`, depth: 2 }, 'get_ego_graph'],
    ['list_archives', { query: {} }],
    ['get_archive', { id: ids.archive }],
    ['list_projects', { query: {} }],
    ['get_project', { id: ids.project }],
    ['get_project_profile', { id: ids.project }],
    ['get_project_graph', { id: ids.project }],
    ['list_project_reminders', { id: ids.project }],
  ];
  return { ids, reads };
}

// The open's wall time to its answer, and the program's CPU time for it (every thread, up
// to the end of the settling pause after the answer, so that work the open leaves to
// threads of its own counts too), which the machine's load moves much less.
async function openIn(program, label) {
  const bridge = await program.address;
  const cpu0 = procStat(program.child.pid);
  const open = await invoke(bridge, 'open_workspace', { path: workspace });
  if (!open.ok) throw new Error(`open_workspace failed: ${JSON.stringify(open.body).slice(0, 300)}`);
  await new Promise((r) => setTimeout(r, 1500));
  const cpu = (procStat(program.child.pid) - cpu0) * 1000;
  const memory = memoryMb(program.child.pid);
  console.log(
    `${label.padEnd(52)} ${fmt(open.ms).padStart(7)} ms, CPU ${fmt(cpu)} ms; peak ${fmt(memory.peak)} MB, settled ${fmt(memory.rss)} MB`,
  );
  return { bridge, ms: open.ms, cpu, memory };
}

async function main() {
  const files = listFiles(workspace);
  // Warm the page cache first: every open below reads warm files, and so do these.
  await readFolder(files, 8);
  // --no-folder-reads: the open is not measured against reads of the folder (they take
  // long on a busy machine).
  const folderReads = !argv.includes('--no-folder-reads');
  const oneRuns = [];
  const oneCpuRuns = [];
  for (let i = 0; folderReads && i < 3; i++) {
    const r = await readFolder(files, 1);
    oneRuns.push(r.ms);
    oneCpuRuns.push(r.cpu);
  }
  const one = folderReads ? stats(oneRuns) : { median: NaN };
  const oneCpu = folderReads ? stats(oneCpuRuns) : { median: NaN };
  const eightRuns = [];
  let folderBytes = files.reduce((a, f) => a + fs.statSync(f).size, 0);
  for (let i = 0; folderReads && i < 3; i++) {
    const r = await readFolder(files, 8);
    eightRuns.push(r.ms);
    folderBytes = r.bytes;
  }
  const eight = folderReads ? stats(eightRuns) : { median: NaN };
  console.log(
    `folder: ${files.length} files, ${(folderBytes / 1e6).toFixed(1)} MB; read with one thread ${fmt(one.median)} ms (CPU ${fmt(oneCpu.median)} ms), eight threads ${fmt(eight.median)} ms`,
  );

  // Open fresh (no cache file), then reopen in a second program that finds the first one's
  // cache file; the pair is repeated and the medians reported. The last reopened program
  // goes on to the reads.
  const freshRuns = [];
  const againRuns = [];
  const firstGraphRuns = [];
  let program;
  let reopened;
  for (let round = 0; round < openRounds; round++) {
    if (program) {
      program.child.kill('SIGTERM');
      await program.exited;
    }
    fs.rmSync(path.join(temp, 'cache'), { recursive: true, force: true });
    // No remembered workspace: a program that remembers one opens it at start-up, and the
    // open measured here would then run beside that one.
    fs.rmSync(path.join(temp, 'config'), { recursive: true, force: true });
    const first = start();
    freshRuns.push(await openIn(first, 'open_workspace fresh'));
    first.child.kill('SIGTERM');
    await first.exited;
    fs.rmSync(path.join(temp, 'config'), { recursive: true, force: true });
    program = start();
    reopened = await openIn(program, 'open_workspace again (cache kept, folder unchanged)');
    againRuns.push(reopened);
    // The first graph after the open: built from the scan, nothing kept yet.
    const pid = program.child.pid;
    const cpu0 = procStat(pid);
    const reply = await post(reopened.bridge, 'get_graph', {});
    const cpu = (procStat(pid) - cpu0) * 1000;
    console.log(
      `${'get_graph, the first after the open'.padEnd(52)} ${fmt(reply.ms).padStart(7)} ms, CPU ${fmt(cpu)} ms`,
    );
    firstGraphRuns.push({ ms: reply.ms, cpu });
  }
  // The first compact graph after an open (what the graph page asks for), each in a program
  // of its own that finds the cache file the others left.
  const firstCompactRuns = [];
  for (let round = 0; round < openRounds; round++) {
    fs.rmSync(path.join(temp, 'config'), { recursive: true, force: true });
    const other = start();
    const opened = await openIn(other, 'open_workspace again, for the compact graph');
    const cpu0 = procStat(other.child.pid);
    const reply = await post(opened.bridge, 'get_graph', { form: 'compact' });
    const cpu = (procStat(other.child.pid) - cpu0) * 1000;
    console.log(
      `${'get_graph compact, the first after the open'.padEnd(52)} ${fmt(reply.ms).padStart(7)} ms, CPU ${fmt(cpu)} ms`,
    );
    firstCompactRuns.push({ ms: reply.ms, cpu });
    opened.bridge.connection.close();
    other.child.kill('SIGTERM');
    await other.exited;
  }
  // The first compact graph after a start-up that reopens the workspace the run before
  // remembered (the page sends no open_workspace): the first call (get_workspace_status)
  // waits for the reopening, then the same pause as after an open.
  const firstStartupRuns = [];
  for (let round = 0; round < openRounds; round++) {
    const again = start();
    const bridge = await again.address;
    const status = await invoke(bridge, 'get_workspace_status', {});
    if (!status.ok || !status.value?.available)
      throw new Error(`the start-up did not reopen the workspace: ${JSON.stringify(status.body).slice(0, 300)}`);
    await new Promise((r) => setTimeout(r, 1500));
    const cpu0 = procStat(again.child.pid);
    const reply = await post(bridge, 'get_graph', { form: 'compact' });
    const cpu = (procStat(again.child.pid) - cpu0) * 1000;
    console.log(
      `${'get_graph compact, the first after a start-up reopen'.padEnd(52)} ${fmt(reply.ms).padStart(7)} ms, CPU ${fmt(cpu)} ms`,
    );
    firstStartupRuns.push({ ms: reply.ms, cpu });
    bridge.connection.close();
    again.child.kill('SIGTERM');
    await again.exited;
  }
  const person = pickPersonFile();
  try {
    const fresh = stats(freshRuns.map((r) => r.ms));
    const again = stats(againRuns.map((r) => r.ms));
    const freshPeak = stats(freshRuns.map((r) => r.memory.peak));
    const againPeak = stats(againRuns.map((r) => r.memory.peak));
    const settled = stats([...freshRuns, ...againRuns].map((r) => r.memory.rss));
    const data = folderBytes / 1e6;
    console.log(line(`open_workspace fresh (${openRounds} rounds)`, fresh));
    console.log(line('open_workspace again, folder unchanged', again));
    const freshCpu = stats(freshRuns.map((r) => r.cpu));
    const againCpu = stats(againRuns.map((r) => r.cpu));
    console.log(
      `${''.padEnd(52)} fresh ${(fresh.median / one.median).toFixed(2)}× the one-thread read, ${(fresh.median / eight.median).toFixed(2)}× the eight-thread; ` +
        `again ${(again.median / one.median).toFixed(2)}× / ${(again.median / eight.median).toFixed(2)}×`,
    );
    console.log(line('open_workspace fresh, CPU', freshCpu));
    console.log(line('open_workspace again, CPU', againCpu));
    console.log(
      `${''.padEnd(52)} CPU: fresh ${(freshCpu.median / oneCpu.median).toFixed(2)}× the one-thread read's CPU, ` +
        `again ${(againCpu.median / oneCpu.median).toFixed(2)}×`,
    );
    console.log(
      `${''.padEnd(52)} peak ${fmt(freshPeak.median)} MB fresh = ${(freshPeak.median / data).toFixed(2)}× the data, ` +
        `${fmt(againPeak.median)} MB again = ${(againPeak.median / data).toFixed(2)}×; settled ${fmt(settled.median)} MB`,
    );
    console.log(line('get_graph, the first after the open', stats(firstGraphRuns.map((r) => r.ms))));
    const firstGraphCpu = stats(firstGraphRuns.map((r) => r.cpu));
    console.log(
      `${line('get_graph, the first after the open, CPU', firstGraphCpu)}  ` +
        `${(firstGraphCpu.median / oneCpu.median).toFixed(2)}× the one-thread read's CPU`,
    );
    console.log(line('get_graph compact, the first after the open', stats(firstCompactRuns.map((r) => r.ms))));
    console.log(line('get_graph compact, the first after the open, CPU', stats(firstCompactRuns.map((r) => r.cpu))));
    console.log(line('get_graph compact, the first after a start-up reopen', stats(firstStartupRuns.map((r) => r.ms))));
    console.log(
      line('get_graph compact, the first after a start-up reopen, CPU', stats(firstStartupRuns.map((r) => r.cpu))),
    );
    if (openOnly) return;
    const bridge = reopened.bridge;
    const pid = program.child.pid;

    const { ids, reads } = await readsOf(bridge);
    // --only a,b: just these reads (labels as printed), for a quick look.
    const onlyArg = argv.indexOf('--only');
    const only = onlyArg >= 0 ? new Set(argv[onlyArg + 1].split(',')) : null;
    const present = [];
    for (const [label, args, command] of reads) {
      if (only && !only.has(label)) continue;
      const cmd = command ?? label;
      const probe = await invoke(bridge, cmd, args);
      if (!probe.ok) {
        console.log(`${label}: skipped (${JSON.stringify(probe.body).slice(0, 120)})`);
        continue;
      }
      present.push({ label, cmd, args });
    }

    console.log('\n-- reads on the unchanged workspace');
    const unchanged = {};
    for (const read of present) {
      const { times, bytes } = await rounded(bridge, read);
      unchanged[read.label] = stats(times);
      console.log(`${line(read.label, unchanged[read.label])}  ${(bytes / 1e6).toFixed(2)} MB`);
    }

    console.log('\n-- the four large replies, to the last byte');
    for (const label of ['get_graph', 'get_ego_graph depth 2', 'list_relationships', 'list_reminders']) {
      const read = present.find((r) => r.label === label);
      if (!read) continue;
      const { times, bytes } = await rounded(bridge, read);
      const st = stats(times);
      console.log(`${line(label, st)}  ${(bytes / 1e6).toFixed(2)} MB at ${fmt(bytes / 1e3 / st.median)} MB/s`);
    }

    // The next read after a change: list_persons and the overview stand for every read, the
    // person's interactions, the insights and the heat map for those read from the kept facts.
    const nextReads = [
      'list_persons',
      'get_today_overview',
      'list_interactions by person',
      'get_insights',
      'get_heatmap',
      'get_graph',
      'get_graph compact',
      'list_reminders',
      'list_today_reminders',
      'get_ego_graph depth 1',
      'get_ego_graph depth 2',
    ]
      .map((label) => present.find((r) => r.label === label))
      .filter(Boolean);
    // A read that follows a pause as long as a write keeps the program idle meets colder
    // caches and sleeping cores than the reads above, which follow one another: each read is
    // timed after such a pause too, so that what a write adds can be told from what waiting
    // alone costs. The pause is taken on a timer, as the program waits while a write syncs.
    const pauseMs = 2;
    const paused = {};
    console.log(`\n-- reads after a ${pauseMs} ms pause, the workspace unchanged`);
    for (const read of nextReads) {
      const times = [];
      for (let i = 0; i < Math.max(rounds, writeRounds); i++) {
        await new Promise((resolve) => setTimeout(resolve, pauseMs));
        times.push((await post(bridge, read.cmd, read.args)).ms);
      }
      paused[read.label] = stats(times);
      console.log(
        `${line(`${read.label} after a pause`, paused[read.label])}  ` +
          `${(paused[read.label].median / unchanged[read.label].median).toFixed(2)}× unchanged`,
      );
    }
    // What any call pays after the echo's wait with nothing else to do: one the bridge answers
    // alone (the program's version: no command, no scan), after the same wait and then back to
    // back. On a shared virtual machine a thread woken after seconds asleep runs its first
    // fraction of a millisecond on cold caches and page walks, and that alone moved reads of
    // 0.3-0.8 ms past twice their unchanged time in the echo rows below; those rows are also
    // counted against the unchanged read plus what this call pays more after the wait.
    let wakeExtra = 0;
    if (echoRounds > 0) {
      const version = { cmd: 'plugin:app|version', args: {} };
      if ((await invoke(bridge, version.cmd, version.args)).ok) {
        const waited = [];
        const waitedCpu = [];
        const hot = [];
        const hotCpu = [];
        for (let i = 0; i < 3 * echoRounds; i++) {
          await new Promise((resolve) => setTimeout(resolve, echoWaitMs));
          let cpu0 = threadsCpu(pid);
          waited.push((await post(bridge, version.cmd, version.args)).ms);
          waitedCpu.push((threadsCpu(pid) - cpu0) * 1000);
          await post(bridge, version.cmd, version.args);
          cpu0 = threadsCpu(pid);
          hot.push((await post(bridge, version.cmd, version.args)).ms);
          hotCpu.push((threadsCpu(pid) - cpu0) * 1000);
        }
        const wt = stats(waited);
        const ht = stats(hot);
        wakeExtra = Math.max(0, wt.median - ht.median);
        console.log(`\n-- a call the bridge answers alone, ${echoWaitMs} ms after the call before`);
        console.log(
          `${line('plugin:app|version after the wait', wt)}  ${(wt.median / ht.median).toFixed(2)}× back to back (${fmt(ht.median)} ms); ` +
            `CPU ${stats(waitedCpu).median.toFixed(2)} ms after the wait, ${stats(hotCpu).median.toFixed(2)} ms back to back`,
        );
      }
    }
    // Each next read is followed by the same read again, on the workspace now unchanged, and
    // each round begins with the read after a pause, before the change: the ratios to these
    // are taken under the same load, which drifts on a shared machine (the separate runs
    // above moved by half from one run to the next). The change itself is timed too: a
    // write's own answer, through the bridge.
    const tally = { reads: 0, unchanged: 0, paused: 0 };
    const afterChange = async (label, change) => {
      const changes = [];
      for (const read of nextReads) {
        const times = [];
        const again = [];
        const before = [];
        // The CPU times of the next read and of the read again, to the nanosecond: a read of a
        // millisecond is below procStat's tick.
        const cpu = [];
        const cpuAgain = [];
        for (let i = 0; i < writeRounds; i++) {
          await new Promise((resolve) => setTimeout(resolve, pauseMs));
          before.push((await post(bridge, read.cmd, read.args)).ms);
          const t0 = process.hrtime.bigint();
          await change(i);
          changes.push(Number(process.hrtime.bigint() - t0) / 1e6);
          let cpu0 = threadsCpu(pid);
          times.push((await post(bridge, read.cmd, read.args)).ms);
          cpu.push((threadsCpu(pid) - cpu0) * 1000);
          cpu0 = threadsCpu(pid);
          again.push((await post(bridge, read.cmd, read.args)).ms);
          cpuAgain.push((threadsCpu(pid) - cpu0) * 1000);
        }
        const st = stats(times);
        const ag = stats(again);
        const bf = stats(before);
        tally.reads += 1;
        if (st.median <= 2 * unchanged[read.label].median) tally.unchanged += 1;
        if (st.median <= 2 * bf.median) tally.paused += 1;
        console.log(
          `${line(`${read.label} after ${label}`, st)}  ${(st.median / unchanged[read.label].median).toFixed(2)}× unchanged, ` +
            `${(st.median / bf.median).toFixed(2)}× after a pause (${fmt(bf.median)} ms), ` +
            `${(st.median / ag.median).toFixed(2)}× the read again (${fmt(ag.median)} ms); ` +
            `CPU ${stats(cpu).median.toFixed(2)} ms per next read, ${stats(cpuAgain).median.toFixed(2)} ms the read again ` +
            `(${(stats(cpu).median / stats(cpuAgain).median).toFixed(2)}×)`,
        );
      }
      console.log(line(`  ${label} itself`, stats(changes)));
    };
    // The same reads after the watcher reported the write back (echoWaitMs later), beside
    // the read right after the write and the read again once more: the program applied its
    // own write already, so its echo should cost nothing.
    const echoTally = { reads: 0, unchanged: 0, woken: 0 };
    const afterEcho = async (label, change) => {
      if (echoRounds <= 0) return;
      const next = new Map(nextReads.map((r) => [r.label, []]));
      const echoed = new Map(nextReads.map((r) => [r.label, []]));
      const echoedCpu = new Map(nextReads.map((r) => [r.label, []]));
      const again = new Map(nextReads.map((r) => [r.label, []]));
      const waitedCpu = new Map(nextReads.map((r) => [r.label, []]));
      // Page faults per read: a large reply whose memory went back before the echo's reads
      // is faulted in again by them, and not by the same read after the wait alone.
      const echoedFaults = new Map(nextReads.map((r) => [r.label, []]));
      const waitedFaults = new Map(nextReads.map((r) => [r.label, []]));
      for (let i = 0; i < echoRounds; i++) {
        // The same wait with nothing written: the first read after any such wait meets cold
        // caches, echo or none.
        await new Promise((resolve) => setTimeout(resolve, echoWaitMs));
        for (const read of nextReads) {
          const cpu0 = threadsCpu(pid);
          const faults0 = minorFaults(pid);
          await post(bridge, read.cmd, read.args);
          waitedCpu.get(read.label).push((threadsCpu(pid) - cpu0) * 1000);
          waitedFaults.get(read.label).push(minorFaults(pid) - faults0);
        }
        await change(i);
        for (const read of nextReads) next.get(read.label).push((await post(bridge, read.cmd, read.args)).ms);
        await new Promise((resolve) => setTimeout(resolve, echoWaitMs));
        for (const read of nextReads) {
          const cpu0 = threadsCpu(pid);
          const faults0 = minorFaults(pid);
          echoed.get(read.label).push((await post(bridge, read.cmd, read.args)).ms);
          echoedCpu.get(read.label).push((threadsCpu(pid) - cpu0) * 1000);
          echoedFaults.get(read.label).push(minorFaults(pid) - faults0);
        }
        for (const read of nextReads) again.get(read.label).push((await post(bridge, read.cmd, read.args)).ms);
      }
      for (const read of nextReads) {
        const st = stats(echoed.get(read.label));
        const nx = stats(next.get(read.label));
        const ag = stats(again.get(read.label));
        echoTally.reads += 1;
        if (st.median <= 2 * unchanged[read.label].median) echoTally.unchanged += 1;
        if (st.median <= 2 * unchanged[read.label].median + wakeExtra) echoTally.woken += 1;
        console.log(
          `${line(`${read.label} after the echo of ${label}`, st)}  ${(st.median / unchanged[read.label].median).toFixed(2)}× unchanged, ` +
            `${(st.median / ag.median).toFixed(2)}× the read again (${fmt(ag.median)} ms); right after the write ${fmt(nx.median)} ms; ` +
            `CPU ${fmt(stats(echoedCpu.get(read.label)).median)} ms per echoed read, ` +
            `${fmt(stats(waitedCpu.get(read.label)).median)} ms after the same wait with nothing written; ` +
            `page faults ${stats(echoedFaults.get(read.label)).median} per echoed read (most ${stats(echoedFaults.get(read.label)).max}), ` +
            `${stats(waitedFaults.get(read.label)).median} after the wait alone`,
        );
      }
    };
    console.log('\n-- the next read after a change');
    await afterChange('an outside edit', async (i) => {
      fs.writeFileSync(person.file, i % 2 === 0 ? person.edited : person.original);
    });
    await afterEcho('an outside edit', async (i) => {
      fs.writeFileSync(person.file, i % 2 === 0 ? person.edited : person.original);
    });
    fs.writeFileSync(person.file, person.original);
    await post(bridge, 'list_persons', { query: {} });

    const now = new Date().toISOString();
    const later = new Date(Date.now() + 3_600_000).toISOString();
    const secondPerson = (await invoke(bridge, 'list_persons', { query: { offset: 1, limit: 1 } })).value?.items?.[0]
      ?.id;
    // Each kind: its creation, its deletion and an update of one of its records (two payloads
    // taken in turn, so every update changes the record). The owner profile has no creation
    // or deletion, an archive no update.
    const kinds = [
      {
        kind: 'person',
        create: ['create_person', { payload: { name: 'Bench Person' } }],
        remove: 'delete_person',
        update: (id, i) => ['update_person', { id, payload: { name: `Bench Person ${i % 2}` } }],
      },
      {
        kind: 'organization',
        create: ['create_organization', { payload: { name: 'Bench Org' } }],
        remove: 'delete_organization',
        update: (id, i) => ['update_organization', { id, payload: { name: `Bench Org ${i % 2}` } }],
      },
      {
        kind: 'tag',
        create: ['create_tag', { payload: { name: 'bench-tag', color: '#336699' } }],
        remove: 'delete_tag',
        update: (id, i) => ['update_tag', { id, payload: { name: 'bench-tag', color: i % 2 ? '#336699' : '#993366' } }],
      },
      {
        kind: 'relationship',
        create: [
          'create_relationship',
          { payload: { source_person_id: ids.person, target_person_id: secondPerson, relation_type: 'friend' } },
        ],
        remove: 'delete_relationship',
        update: (id, i) => [
          'update_relationship',
          {
            id,
            payload: {
              source_person_id: ids.person,
              target_person_id: secondPerson,
              relation_type: 'friend',
              strength: 1 + (i % 2),
            },
          },
        ],
      },
      {
        kind: 'interaction',
        create: [
          'create_interaction',
          { payload: { title: 'Bench call', interaction_type: 'call', occurred_at: now, person_ids: [ids.person] } },
        ],
        remove: 'delete_interaction',
        update: (id, i) => [
          'update_interaction',
          {
            id,
            payload: {
              title: 'Bench call',
              interaction_type: 'call',
              occurred_at: i % 2 ? now : later,
              person_ids: [ids.person],
            },
          },
        ],
      },
      {
        kind: 'reminder',
        create: [
          'create_reminder',
          { payload: { title: 'Bench reminder', reminder_type: 'follow_up', due_at: now, person_id: ids.person } },
        ],
        remove: 'delete_reminder',
        update: (id, i) => [
          'update_reminder',
          {
            id,
            payload: {
              title: 'Bench reminder',
              reminder_type: 'follow_up',
              due_at: i % 2 ? now : later,
              person_id: ids.person,
            },
          },
        ],
      },
      {
        kind: 'project',
        create: ['create_project', { payload: { name: 'Bench project', status: 'active', priority: 2 } }],
        remove: 'delete_project',
        update: (id, i) => [
          'update_project',
          { id, payload: { name: 'Bench project', status: 'active', priority: 1 + (i % 2) } },
        ],
      },
      {
        kind: 'archive',
        create: [
          'create_text_archive',
          { payload: { person_id: ids.person, title: 'Bench note', content_text: 'bench' } },
        ],
        remove: 'delete_archive',
      },
      {
        kind: 'profile',
        update: (_id, i) => ['update_owner_profile', { payload: { name: `Bench owner ${i % 2}` } }],
      },
    ];
    const madeId = (reply) => (reply.ok ? (reply.value?.data ?? reply.value)?.id : undefined);
    const kindsArg = argv.indexOf('--kinds');
    const onlyKinds = kindsArg >= 0 ? new Set(argv[kindsArg + 1].split(',')) : null;
    for (const { kind, create, remove, update } of kinds) {
      if (onlyKinds && !onlyKinds.has(kind)) continue;
      let kept;
      if (create) {
        const [cmd, args] = create;
        const made = madeId(await invoke(bridge, cmd, args));
        if (made === undefined) {
          console.log(`${cmd}: skipped`);
          continue;
        }
        kept = made;
        const createdIds = [];
        const createOne = async () => {
          createdIds.push(madeId(await invoke(bridge, cmd, args)));
        };
        const removeLast = async () => {
          await invoke(bridge, remove, { id: createdIds.pop() });
        };
        await afterChange(`a ${kind} creation`, createOne);
        await afterEcho(`a ${kind} creation`, createOne);
        await afterChange(`a ${kind} deletion`, removeLast);
        await afterEcho(`a ${kind} deletion`, removeLast);
        for (const id of createdIds) await invoke(bridge, remove, { id });
      }
      if (update) {
        let round = 0;
        const probe = await invoke(bridge, ...update(kept, round++));
        if (!probe.ok) {
          console.log(`${update(kept, 0)[0]}: skipped (${JSON.stringify(probe.body).slice(0, 160)})`);
        } else {
          const updateOne = async () => {
            const reply = await invoke(bridge, ...update(kept, round++));
            if (!reply.ok) throw new Error(`${update(kept, 0)[0]} failed: ${JSON.stringify(reply.body).slice(0, 200)}`);
          };
          await afterChange(`a ${kind} update`, updateOne);
          await afterEcho(`a ${kind} update`, updateOne);
        }
      }
      if (kept !== undefined) await invoke(bridge, remove, { id: kept });
    }

    console.log(
      `\nnext reads within 2× of the unchanged read: ${tally.unchanged} of ${tally.reads}; ` +
        `within 2× of the unchanged read after a pause, in the same rounds: ${tally.paused} of ${tally.reads}`,
    );
    if (echoRounds > 0)
      console.log(
        `reads after the echo of a write within 2× of the unchanged read: ${echoTally.unchanged} of ${echoTally.reads}; ` +
          `within 2× of it and what a call the bridge answers alone pays more after the same wait (${fmt(wakeExtra)} ms): ` +
          `${echoTally.woken} of ${echoTally.reads}`,
      );

    // Writes one after another with no read between: each deletion looks its record up by
    // number on a scan whose kind changed by the creation before it, and nothing else has
    // brought that kind's lookups up to date.
    if (!onlyKinds || onlyKinds.has('interaction')) {
      console.log('\n-- writes one after another, no read between');
      const made = [];
      const removed = [];
      for (let i = 0; i < writeRounds * 5; i++) {
        let t0 = process.hrtime.bigint();
        const id = madeId(
          await invoke(bridge, 'create_interaction', {
            payload: { title: 'Bench call', interaction_type: 'call', occurred_at: now, person_ids: [ids.person] },
          }),
        );
        made.push(Number(process.hrtime.bigint() - t0) / 1e6);
        t0 = process.hrtime.bigint();
        await invoke(bridge, 'delete_interaction', { id });
        removed.push(Number(process.hrtime.bigint() - t0) / 1e6);
      }
      console.log(line('  an interaction creation', stats(made)));
      console.log(line('  its deletion by number, next', stats(removed)));
    }

    const memory = memoryMb(pid);
    console.log(
      `\nresident memory now ${fmt(memory.rss)} MB = ${(memory.rss / data).toFixed(2)}× the data, peak ${fmt(memory.peak)} MB`,
    );
    console.log(`connections the bridge needed for every call above: ${bridge.connection.opened}`);

    if (idleSeconds > 0) {
      await new Promise((r) => setTimeout(r, 3000)); // let the last watcher pass settle
      const cpu0 = procStat(pid);
      const t0 = Date.now();
      await new Promise((r) => setTimeout(r, idleSeconds * 1000));
      const cpu = procStat(pid) - cpu0;
      const wall = (Date.now() - t0) / 1000;
      console.log(
        `idle: ${fmt(cpu)} s CPU over ${fmt(wall)} s = ${((100 * cpu) / wall).toFixed(2)} % of one core; ` +
          `resident ${fmt(memoryMb(pid).rss)} MB`,
      );
    }
    bridge.connection.close();
  } finally {
    fs.writeFileSync(person.file, person.original);
    program.child.kill('SIGTERM');
    await program.exited;
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

async function record() {
  const program = start();
  try {
    const { bridge } = await openIn(program, 'open_workspace');
    const onlyArg = argv.indexOf('--only');
    const only = onlyArg >= 0 ? new Set(argv[onlyArg + 1].split(',')) : null;
    fs.mkdirSync(recordDir, { recursive: true });
    let count = 0;
    for (const [label, args, command] of (await readsOf(bridge)).reads) {
      if (only && !only.has(label)) continue;
      const reply = await post(bridge, command ?? label, args);
      fs.writeFileSync(path.join(recordDir, `${label.replaceAll(' ', '_')}.json`), reply.bytes);
      count += 1;
    }
    console.log(`${count} replies recorded in ${recordDir}`);
    bridge.connection.close();
  } finally {
    program.child.kill('SIGTERM');
    await program.exited;
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

(recordDir ? record() : main()).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
