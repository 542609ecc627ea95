// Outside-editor probe: clients update persons through the real program's loopback bridge
// while another program (a worker thread here, with its own file calls) rewrites the same
// person files the way editors and sync tools do: read, change, write a temporary file
// and rename it over the original, with the revision raised by one. Each outside edit sets
// a mark of its own in the file; before its next edit the editor reads the file again,
// and a mark older than the last it wrote means the program wrote over that edit without
// having seen it: a lost edit. A client's update that collides with an edit must answer
// "conflict" (never a validation error, never a silent overwrite). Bounded in time.
//   node tests/reliability/outside_editor_probe.mjs [--binary build/kithward] [--edits 1000]
//     [--clients 6] [--persons 3] [--seconds 120]
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const MARK = /^outside_mark: (\d+)$/m;
const REVISION = /^revision: (\d+)$/m;

// The outside editor: one file after another, `edits` edits in all or until the deadline.
function editor({ files, edits, deadline, pauseMs }) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const written = new Map(files.map((file) => [file, 0]));
  const tally = { edits: 0, lost: 0, unreadable: 0 };
  let mark = 0;
  for (let i = 0; tally.edits < edits && Date.now() < deadline; i++) {
    const file = files[i % files.length];
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch {
      tally.unreadable += 1;
      continue;
    }
    const seen = Number(MARK.exec(text)?.[1] ?? 0);
    if (seen < written.get(file)) tally.lost += 1;
    const revision = REVISION.exec(text);
    if (!revision || !text.startsWith('---\n')) {
      tally.unreadable += 1;
      continue;
    }
    mark += 1;
    let next = text.replace(REVISION, `revision: ${Number(revision[1]) + 1}`);
    next = MARK.test(next)
      ? next.replace(MARK, `outside_mark: ${mark}`)
      : `---\noutside_mark: ${mark}\n${next.slice(4)}`;
    const temporary = path.join(path.dirname(file), `.${path.basename(file)}.tmp-${crypto.randomUUID()}`);
    fs.writeFileSync(temporary, next);
    fs.renameSync(temporary, file);
    written.set(file, mark);
    tally.edits += 1;
    Atomics.wait(pause, 0, 0, pauseMs);
  }
  // The last edit of each file must still stand once the clients are done.
  return { ...tally, written: [...written] };
}

if (!isMainThread) {
  parentPort.postMessage(editor(workerData));
} else {
  const { Program, killAll, option, sleep } = await import('./program.mjs');
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
  const binary = path.resolve(option('binary', path.join(repo, 'build', 'kithward')));
  const edits = Number(option('edits', '1000'));
  const clients = Number(option('clients', '6'));
  const personCount = Number(option('persons', '3'));
  const seconds = Number(option('seconds', '120'));

  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-outside-'));
  const vaults = path.join(temp, 'vaults');
  fs.mkdirSync(vaults);
  let program;
  let failed = false;
  try {
    program = await new Program(binary, path.join(temp, 'user')).ready;
    await program.call('create_workspace', { parentPath: vaults, name: 'probe' });
    const people = [];
    for (let i = 0; i < personCount; i++) {
      people.push((await program.call('create_person', { payload: { name: `Person ${i}` } })).data);
    }
    const files = people.map((person) => path.join(vaults, 'probe', 'people', `${person.entity_id}.md`));
    const deadline = Date.now() + seconds * 1000;

    const answers = { committed: 0, pending: 0, conflict: 0, other: [] };
    let editing = true;
    const worker = new Worker(fileURLToPath(import.meta.url), {
      workerData: { files, edits, deadline, pauseMs: 2 },
    });
    const edited = new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    }).finally(() => (editing = false));

    const client = async (c) => {
      for (let i = 0; editing; i++) {
        const person = people[(c + i) % people.length];
        const answer = await program.invoke('update_person', {
          id: person.id,
          payload: { name: person.name, notes: `client ${c} write ${i}` },
        });
        if (answer.ok) answers[answer.value.persistence === 'committed' ? 'committed' : 'pending'] += 1;
        else if (answer.error?.code === 'conflict') answers.conflict += 1;
        else answers.other.push(answer.error ?? answer);
      }
    };
    const [tally] = await Promise.all([edited, ...Array.from({ length: clients }, (_, c) => client(c))]);

    // Every file still holds the last outside edit made to it.
    let lastLost = 0;
    for (const [file, mark] of tally.written) {
      const seen = Number(MARK.exec(fs.readFileSync(file, 'utf8'))?.[1] ?? 0);
      if (seen < mark) lastLost += 1;
    }
    const lost = tally.lost + lastLost;
    console.log(
      `outside edits: ${tally.edits}, lost: ${lost}; client updates: ${answers.committed} committed, ` +
        `${answers.conflict} conflicts reported, ${answers.pending} pending, ${answers.other.length} other answers`,
    );
    if (tally.edits < Math.min(edits, 100)) {
      console.error(`too few outside edits within ${seconds} s`);
      failed = true;
    }
    if (lost > 0) {
      console.error(`${lost} outside edits were overwritten without being seen`);
      failed = true;
    }
    if (answers.other.length > 0) {
      console.error(`unexpected answers, first: ${JSON.stringify(answers.other[0])}`);
      failed = true;
    }
    if (answers.committed === 0) {
      console.error('no client update went through');
      failed = true;
    }
    await program.stop();
    await sleep(0);
  } catch (error) {
    console.error(error);
    failed = true;
    killAll();
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
