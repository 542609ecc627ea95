// Pending-writes probe: the queue of writes that wait for the folder, through the real
// program's loopback bridge on real files, across a restart. Three stories:
//   1. A person X; the manifest overwritten with "{broken"; X updated twice (X1, X2), a
//      person created and another updated meanwhile; the manifest restored; the queue
//      retried: every write lands, X as X2, and X can be edited again.
//   2. A queued edit whose record another program then edits, and one whose file another
//      program removes: after a restart the retry writes what was queued behind them, names
//      the two it cannot write (what, why), and they can be discarded.
//   3. A small change that takes a 3.9 MiB record over the 4 MiB cap while the manifest is
//      broken: refused at once, nothing queued.
//   node tests/reliability/pending_writes_probe.mjs [--binary build/kithward]
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program, killAll, option } from './program.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary = path.resolve(option('binary', path.join(repo, 'build', 'kithward')));

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-pending-'));
const vaults = path.join(temp, 'vaults');
const user = path.join(temp, 'user');
fs.mkdirSync(vaults);
const root = path.join(vaults, 'probe');
const manifest = path.join(root, 'kithward.workspace.json');
const personFile = (person) => path.join(root, 'people', `${person.entity_id}.md`);

let program;
let failed = false;
const start = async () => {
  program = await new Program(binary, user).ready;
  // The remembered workspace is reopened at start-up.
};

try {
  await start();
  await program.call('create_workspace', { parentPath: vaults, name: 'probe' });
  const intact = fs.readFileSync(manifest, 'utf8');
  const create = async (payload) => (await program.call('create_person', { payload })).data;
  const update = (person, payload) => program.invoke('update_person', { id: person.id, payload });

  // 1. The probe's own reproduction.
  const x = await create({ name: 'X', city: 'Rome' });
  const y = await create({ name: 'Y' });
  fs.writeFileSync(manifest, '{broken');
  for (const payload of [
    { name: 'X1', city: 'Rome' },
    { name: 'X2', city: 'Oslo' },
  ]) {
    const answer = await update(x, payload);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.persistence, 'pending_workspace');
  }
  const z = (await program.call('create_person', { payload: { name: 'Z' } })).data;
  assert.equal((await update(y, { name: 'Y1' })).value.persistence, 'pending_workspace');
  assert.equal((await program.call('get_pending_operations')).length, 3);
  fs.writeFileSync(manifest, intact);
  const retried = await program.call('retry_pending_operations');
  assert.equal(retried.committed.length, 3, JSON.stringify(retried));
  assert.equal(retried.failed, undefined, JSON.stringify(retried));
  const xFile = fs.readFileSync(personFile(x), 'utf8');
  assert.match(xFile, /^name: X2$/m);
  assert.match(xFile, /^city: Oslo$/m);
  assert.match(fs.readFileSync(personFile(y), 'utf8'), /^name: Y1$/m);
  assert.ok(fs.existsSync(personFile(z)));
  const later = await update(x, { name: 'X3', city: 'Oslo' });
  assert.equal(later.value?.persistence, 'committed', JSON.stringify(later));

  // 2. Outside edit and outside removal of queued records, across a restart.
  const edited = await create({ name: 'Edited', city: 'Rome' });
  const removed = await create({ name: 'Removed' });
  fs.writeFileSync(manifest, '{broken');
  assert.equal((await update(edited, { name: 'Edited here', city: 'Rome' })).value.persistence, 'pending_workspace');
  assert.equal((await update(removed, { name: 'Removed here' })).value.persistence, 'pending_workspace');
  const behind = (await program.call('create_person', { payload: { name: 'Behind' } })).data;
  const outside = fs.readFileSync(personFile(edited), 'utf8').replace('city: Rome', 'city: Kyiv');
  fs.writeFileSync(
    personFile(edited),
    outside.replace(/^revision: (\d+)$/m, (_, r) => `revision: ${Number(r) + 1}`),
  );
  fs.rmSync(personFile(removed));
  fs.writeFileSync(manifest, intact);
  await program.stop();
  await start();

  const again = await program.call('retry_pending_operations');
  assert.equal(again.committed.length, 1, JSON.stringify(again));
  assert.ok(fs.existsSync(personFile(behind)));
  const told = Object.fromEntries(again.failed.map((row) => [row.name, row]));
  for (const name of ['Edited here', 'Removed here']) {
    assert.equal(told[name]?.action, 'update', JSON.stringify(again.failed));
    assert.equal(told[name].failure.code, 'conflict');
    assert.equal(told[name].failure.message, '待提交操作与当前 Workspace 版本冲突。');
  }
  const listed = await program.call('get_pending_operations');
  assert.equal(listed.length, 2);
  for (const row of listed)
    await program.call('discard_pending_operation', {
      operationId: row.operation_id,
    });
  assert.deepEqual(await program.call('get_pending_operations'), []);
  assert.equal((await program.call('get_person', { id: edited.id })).city, 'Kyiv');
  assert.equal(fs.readFileSync(personFile(edited), 'utf8').includes('Edited here'), false);

  // 3. The near-cap record.
  const notes = 'n'.repeat(Math.floor(3.9 * 1024 * 1024));
  const big = await create({ name: 'Big', notes });
  fs.writeFileSync(manifest, '{broken');
  const refused = await update(big, {
    name: 'Big',
    notes,
    city: 'c'.repeat(200 * 1024),
  });
  assert.equal(refused.ok, false, 'a write over the cap is never queued');
  assert.equal(refused.error.code, 'validation');
  assert.ok(refused.error.message.startsWith('内容过大'), refused.error.message);
  assert.deepEqual(await program.call('get_pending_operations'), []);
  fs.writeFileSync(manifest, intact);

  console.log(
    'pending writes probe: the broken-manifest edits, the outside edit and removal, the near-cap record held',
  );
  await program.stop();
} catch (error) {
  console.error(error);
  failed = true;
  killAll();
} finally {
  fs.rmSync(temp, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
