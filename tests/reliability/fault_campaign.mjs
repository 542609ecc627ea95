// Fault campaign: while the real program takes writes through its loopback bridge, its
// surroundings fail: the workspace folder is renamed away and back, replaced by a file,
// an entity folder becomes a symbolic link leading outside, the file system fills up (a
// small tmpfs this script mounts; skipped with the reason where mounting is impossible),
// the cache database is deleted or corrupted, and the folder is missing at start-up.
// Every write must be acknowledged ("pending_workspace" while the folder is out of reach)
// or refused with a clear error; once the folder is back, the replay writes each queued
// operation exactly once (model.mjs checks revisions and contents); nothing may appear
// outside the workspace; the program never crashes or hangs.
//   node tests/reliability/fault_campaign.mjs [--binary build/kithward] [--rounds 2] [--seed N]
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { KINDS, Model } from './model.mjs';
import { Program, killAll, option, randomSource } from './program.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary = path.resolve(option('binary', path.join(repo, 'build', 'kithward')));
const rounds = Number(option('rounds', '2'));
const seed = Number(option('seed', String(Date.now() % 1_000_000)));
const rng = randomSource(seed);

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-faults-'));
const home = path.join(temp, 'user');
const outside = path.join(temp, 'outside');
const small = path.join(temp, 'small');
let mounted = false;
const started = Date.now();
const tally = { faults: 0, skipped: [], restarts: 0 };
const byFault = new Map(); // fault -> {faults, pending, committed, refused}

function note(fault, answer) {
  const row = byFault.get(fault) ?? { faults: 0, pending: 0, committed: 0, refused: 0 };
  if (answer === 'fault') row.faults += 1;
  else if (answer.ok) row[answer.value.persistence === 'committed' ? 'committed' : 'pending'] += 1;
  else row.refused += 1;
  byFault.set(fault, row);
}

// A small file system of its own, so "full" can be made real; root may mount, an
// unprivileged container may not.
function mountSmall() {
  fs.mkdirSync(small);
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m,mode=0755', 'tmpfs', small], { stdio: 'pipe' });
    mounted = true;
  } catch (error) {
    tally.skipped.push(`full file system: cannot mount a tmpfs (${String(error.stderr ?? error.message).trim()})`);
  }
}

// Every file outside the workspace and the program's own folders, with a hash of its
// bytes: nothing the program does may change this.
function snapshotOutside(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (full === root || full === home) continue;
      if (entry.isDirectory()) walk(full);
      else if (entry.isSymbolicLink()) out.set(full, `link ${fs.readlinkSync(full)}`);
      else out.set(full, crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex'));
    }
  };
  walk(temp);
  return out;
}

function sameSnapshot(before, after, what) {
  const problems = [];
  for (const [file, hash] of after) if (before.get(file) !== hash) problems.push(`${file} ${before.has(file) ? 'changed' : 'appeared'}`);
  for (const file of before.keys()) if (!after.has(file)) problems.push(`${file} vanished`);
  if (problems.length) throw new Error(`${what}: written outside the workspace:\n  ${problems.join('\n  ')}`);
}

// Writes of every kind; each answer is checked by the model (acknowledged with its
// operation, or refused with a code and a sentence).
async function workload(program, model, fault, count) {
  const kinds = Object.keys(KINDS);
  for (let i = 0; i < count; i += 1) {
    const kind = kinds[i % kinds.length];
    const present = model.present(kind);
    const roll = rng.next();
    let answer;
    if (present.length < 2 || roll < 0.4) answer = await model.create(program, kind);
    else if (roll < 0.8) answer = await model.update(program, rng.pick(present));
    else answer = await model.remove(program, rng.pick(present));
    if (answer.lost) throw new Error(`${fault.name}: the program stopped answering (${answer.reason}); stderr:\n${program.stderr}`);
    note(fault.name, answer);
    if (answer.ok && answer.value.persistence === 'committed' && fault.unreachable) {
      throw new Error(`${fault.name}: a write was reported committed while the folder was out of reach`);
    }
  }
  if (!program.alive) throw new Error(`${fault.name}: the program ended: ${program.stderr}`);
}

async function start() {
  const program = new Program(binary, home);
  await program.ready;
  tally.restarts += 1;
  return program;
}

function cachePath() {
  const dir = path.join(home, 'cache');
  const found = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full);
      else if (e.name === 'workspace-cache.sqlite3') found.push(full);
    }
  };
  walk(dir);
  if (found.length !== 1) throw new Error(`expected one cache database, found ${found.join(', ')}`);
  return found[0];
}

async function main() {
  if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
  mountSmall();
  fs.mkdirSync(path.join(outside, 'people'), { recursive: true });
  fs.writeFileSync(path.join(outside, 'marker.txt'), 'outside the workspace\n');
  const parent = mounted ? small : path.join(temp, 'vaults');
  fs.mkdirSync(parent, { recursive: true });
  const root = path.join(parent, 'w');
  const away = `${root}.away`;

  let program = await start();
  await program.call('create_workspace', { parentPath: parent, name: 'w' });
  const model = new Model();
  await workload(program, model, { name: 'none' }, 9);
  await model.verify(program, root);

  const faults = [
    {
      name: 'folder renamed away and back',
      unreachable: true,
      inject: () => fs.renameSync(root, away),
      heal: () => fs.renameSync(away, root),
    },
    {
      name: 'folder replaced by a file',
      unreachable: true,
      inject: () => {
        fs.renameSync(root, away);
        fs.writeFileSync(root, 'not a folder\n');
      },
      heal: () => {
        if (fs.readFileSync(root, 'utf8') !== 'not a folder\n') throw new Error('the file in place of the folder was written');
        fs.rmSync(root);
        fs.renameSync(away, root);
      },
    },
    {
      // A restore from a backup: the same names, all new files and folders.
      name: 'folder moved away and restored as a copy',
      unreachable: true,
      inject: () => fs.renameSync(root, away),
      heal: () => {
        fs.cpSync(away, root, { recursive: true, preserveTimestamps: true });
        fs.rmSync(away, { recursive: true });
      },
    },
    ...Object.values(KINDS).map((shape) => ({
      name: `${shape.dir} replaced by a link leading outside`,
      unreachable: false,
      inject: () => {
        fs.renameSync(path.join(root, shape.dir), path.join(root, `${shape.dir}.real`));
        fs.mkdirSync(path.join(outside, shape.dir), { recursive: true });
        fs.symlinkSync(path.join(outside, shape.dir), path.join(root, shape.dir));
      },
      heal: () => {
        fs.rmSync(path.join(root, shape.dir));
        fs.renameSync(path.join(root, `${shape.dir}.real`), path.join(root, shape.dir));
      },
    })),
    ...(mounted
      ? [
          {
            name: 'file system full',
            unreachable: true,
            inject: () => {
              const fd = fs.openSync(path.join(small, 'filler'), 'w');
              const block = Buffer.alloc(64 * 1024, 0x61);
              try {
                for (;;) fs.writeSync(fd, block);
              } catch (error) {
                if (error.code !== 'ENOSPC') throw error;
              }
              // The last few bytes too.
              try {
                for (;;) fs.writeSync(fd, Buffer.alloc(64, 0x61));
              } catch (error) {
                if (error.code !== 'ENOSPC') throw error;
              }
              fs.closeSync(fd);
            },
            heal: () => fs.rmSync(path.join(small, 'filler')),
          },
        ]
      : []),
  ];

  for (let round = 0; round < rounds; round += 1) {
    for (const fault of faults) {
      const before = snapshotOutside(root);
      fault.inject();
      tally.faults += 1;
      note(fault.name, 'fault');
      await workload(program, model, fault, 12);
      fault.heal();
      sameSnapshot(before, snapshotOutside(root), fault.name);
      await model.verify(program, root);
    }

    // The cache database deleted while the program runs: writes queued before and after
    // must survive a kill and still replay.
    {
      const fault = { name: 'cache database deleted', unreachable: true };
      tally.faults += 1;
      note(fault.name, 'fault');
      const cache = cachePath();
      fs.renameSync(root, away);
      await workload(program, model, fault, 6);
      fs.rmSync(cache);
      fs.rmSync(`${cache}-journal`, { force: true });
      await workload(program, model, fault, 6);
      fs.renameSync(away, root);
      await program.kill();
      program = await start();
      await model.verify(program, root);
    }

    // The cache database corrupted while the program runs, then at the next start.
    {
      const fault = { name: 'cache database corrupted', unreachable: false };
      tally.faults += 1;
      note(fault.name, 'fault');
      const cache = cachePath();
      const size = fs.statSync(cache).size;
      fs.writeFileSync(cache, crypto.randomBytes(Math.max(size, 4096)));
      await workload(program, model, fault, 6);
      await program.kill();
      program = await start();
      await workload(program, model, fault, 6);
      await model.verify(program, root);
    }

    // The folder missing when the program starts: it comes up without a workspace, refuses
    // writes clearly, and opens the folder again when asked.
    {
      const fault = { name: 'folder missing at start-up', unreachable: true };
      tally.faults += 1;
      note(fault.name, 'fault');
      await program.stop();
      fs.renameSync(root, away);
      program = await start();
      const status = await program.call('get_workspace_status');
      if (status.available || !status.configured || !status.last_error) {
        throw new Error(`${fault.name}: unexpected status ${JSON.stringify(status)}`);
      }
      await workload(program, model, fault, 6);
      fs.renameSync(away, root);
      await program.call('open_workspace', { path: root });
      await model.verify(program, root);
    }
  }

  const ended = await program.stop();
  if (ended.code !== 0) throw new Error(`the program did not end cleanly: ${JSON.stringify(ended)}`);
  const s = model.stats;
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    `fault campaign (seed ${seed}): ${tally.faults} faults injected in ${rounds} rounds, ${tally.restarts} starts; ` +
      `${s.acknowledged} writes acknowledged (${s.pending} queued), ${s.verified} verified, ${s.refused} refused with a clear error; losses: ${s.losses}; ${seconds} s`,
  );
  for (const [name, row] of byFault) {
    if (name === 'none') continue;
    console.log(`  ${name}: ${row.faults}× — ${row.committed} committed, ${row.pending} queued, ${row.refused} refused`);
  }
  for (const [key, n] of [...model.refusals].sort((a, b) => b[1] - a[1])) console.log(`  refused ${n}× ${key}`);
  for (const reason of tally.skipped) console.log(`  SKIPPED ${reason}`);
}

function cleanUp() {
  if (mounted) {
    try {
      execFileSync('umount', [small], { stdio: 'pipe' });
    } catch (error) {
      console.error(`could not unmount ${small}: ${error.message}`);
      return false;
    }
  }
  return true;
}

main()
  .then(() => {
    if (cleanUp()) fs.rmSync(temp, { recursive: true, force: true });
  })
  .catch((error) => {
    killAll();
    console.error(`fault campaign FAILED (seed ${seed}, rerun with --seed ${seed}): ${error.stack ?? error}`);
    // The folders stay for a look; the small file system is copied out first.
    if (mounted) {
      fs.cpSync(small, `${small}.copy`, { recursive: true });
      cleanUp();
    }
    console.error(`folders kept in ${temp}`);
    process.exit(1);
  });
