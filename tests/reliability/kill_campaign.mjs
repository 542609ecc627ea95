// Kill campaign: the real program, driven through its loopback bridge as the page drives
// it, is killed with SIGKILL at random moments: while creates, updates and deletes of
// persons, interactions and reminders run, while queued writes are replayed, and while it
// starts and reopens the remembered workspace. After every kill it is started again and
// the folder is checked against every acknowledged write (model.mjs).
//   node tests/reliability/kill_campaign.mjs [--binary build/kithward] [--kills 100] [--seed N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { KINDS, Model } from './model.mjs';
import { Program, ProgramEnded, killAll, option, randomSource, sleep } from './program.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary = path.resolve(option('binary', path.join(repo, 'build', 'kithward')));
const kills = Number(option('kills', '100'));
const seed = Number(option('seed', String(Date.now() % 1_000_000)));
// A long campaign starts a fresh workspace now and then, so the folder stays the size
// of a real one instead of growing with the campaign.
const KILLS_PER_WORKSPACE = 150;

const rng = randomSource(seed);
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-kills-'));
const home = path.join(temp, 'user');
const vaults = path.join(temp, 'vaults');
fs.mkdirSync(vaults);
const started = Date.now();
const tally = { kills: 0, startupKills: 0, writeKills: 0, retryKills: 0, restarts: 0, checks: 0, temporary: 0, workspaces: 0 };
let readyMs = 40;

// Writes of random kinds, one after the other, until the program stops answering or
// `stop.now` is set. Two of these run at once, so a kill often finds two writes in flight.
async function stream(program, model, stop) {
  const kinds = Object.keys(KINDS);
  while (program.alive && !stop.now) {
    const kind = rng.pick(kinds);
    const present = model.present(kind);
    let answer;
    if (present.length < 3 || (present.length < 60 && rng.chance(0.35))) answer = await model.create(program, kind);
    else if (rng.chance(0.7)) answer = await model.update(program, rng.pick(present));
    else answer = await model.remove(program, rng.pick(present));
    if (answer.lost) return;
  }
}

async function start() {
  const t0 = Date.now();
  const program = new Program(binary, home);
  await program.ready;
  readyMs = 0.8 * readyMs + 0.2 * (Date.now() - t0);
  tally.restarts += 1;
  return program;
}

async function killAt(program, ms) {
  await sleep(ms);
  await program.kill();
  tally.kills += 1;
}

async function newWorkspace(program) {
  tally.workspaces += 1;
  const name = `w${tally.workspaces}`;
  await program.call('create_workspace', { parentPath: vaults, name });
  return { model: new Model(), root: path.join(vaults, name) };
}

async function main() {
  if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
  let program = await start();
  let { model, root } = await newWorkspace(program);
  const totals = { acknowledged: 0, verified: 0, losses: 0, lost: 0, pending: 0, refused: 0, adopted: 0 };
  const refusals = new Map();
  const fold = () => {
    for (const key of Object.keys(totals)) totals[key] += model.stats[key];
    for (const [key, n] of model.refusals) refusals.set(key, (refusals.get(key) ?? 0) + n);
  };

  while (tally.kills < kills) {
    if (tally.kills > 0 && tally.kills % KILLS_PER_WORKSPACE === 0 && model.stats.acknowledged > 0) {
      await model.verify(program, root);
      fold();
      ({ model, root } = await newWorkspace(program));
    }
    const scenario = rng.next();
    if (scenario < 0.55) {
      // Kill while writes run.
      const stop = { now: false };
      const streams = [stream(program, model, stop), stream(program, model, stop)];
      await killAt(program, 5 + rng.int(160));
      await Promise.all(streams);
      tally.writeKills += 1;
    } else {
      // Writes are queued while the folder is out of reach; it comes back and the replay is
      // killed part-way. Out of reach is either the whole folder moved away (creations
      // queue; what the scan cannot see is refused), or a stray file among the tombstones
      // (the folder stays readable, and entity writes queue, so updates do too, while
      // deletions still go through).
      const away = `${root}.away`;
      const strays = Object.keys(KINDS).map((kind) => path.join(root, 'system', 'tombstones', kind, 'stray.txt'));
      const whole = rng.chance(0.5);
      if (whole) fs.renameSync(root, away);
      else for (const stray of strays) fs.writeFileSync(stray, 'not a tombstone\n');
      const stop = { now: false };
      const streams = [stream(program, model, stop), stream(program, model, stop)];
      await sleep(40 + rng.int(140));
      stop.now = true;
      await Promise.all(streams);
      if (whole) fs.renameSync(away, root);
      else for (const stray of strays) fs.rmSync(stray);
      const queued = model.pendingIds.size;
      const replay = model.retry(program);
      await killAt(program, rng.int(Math.max(5, queued * 12)));
      await replay;
      tally.retryKills += 1;
    }
    // Now and then the next start is killed too, while it reopens the workspace.
    while (tally.kills < kills && rng.chance(0.2)) {
      const doomed = new Program(binary, home);
      await killAt(doomed, rng.int(Math.ceil(readyMs * 1.3) + 1));
      await doomed.ready.catch((error) => {
        if (!(error instanceof ProgramEnded)) throw error;
      });
      tally.startupKills += 1;
    }
    program = await start();
    const checked = await model.verify(program, root);
    tally.temporary = Math.max(tally.temporary, checked.temporary);
    tally.checks += 1;
  }
  fold();
  const ended = await program.stop();
  if (ended.code !== 0) throw new Error(`the program did not end cleanly: ${JSON.stringify(ended)}`);
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    `kill campaign (seed ${seed}): ${tally.kills} kills (${tally.writeKills} during writes, ${tally.retryKills} during replays, ` +
      `${tally.startupKills} during start-up), ${tally.checks} checks over ${tally.workspaces} workspaces; ` +
      `${totals.acknowledged} writes acknowledged (${totals.pending} queued), ${totals.verified} verified, ` +
      `${totals.lost} unanswered (${totals.adopted} found written), ${totals.refused} refused, ` +
      `at most ${tally.temporary} temporary files left (ignored); losses: ${totals.losses}; ${seconds} s`,
  );
  for (const [key, n] of [...refusals].sort((a, b) => b[1] - a[1])) console.log(`  refused ${n}× ${key}`);
  fs.rmSync(temp, { recursive: true, force: true });
}

main().catch((error) => {
  killAll();
  console.error(`kill campaign FAILED (seed ${seed}, rerun with --seed ${seed}): ${error.stack ?? error}`);
  console.error(`folders kept in ${temp}`);
  process.exit(1);
});
