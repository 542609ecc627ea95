// What the campaigns expect the workspace to hold, and the check of the folder and of the
// program against it.
//
// Every write the program acknowledged ("committed" or "pending_workspace") becomes the
// entity's certain state; a write whose answer never came (the program was killed while
// it ran) leaves the entity with two admissible states, the old and the new, until the
// next check finds which one holds. A creation whose answer never came is kept aside: a
// file nobody acknowledged must match one of those, or it is a phantom. The check reads
// the entity files themselves (they must decode, carry the right id, revision and
// fields), the tombstones, the temporary files (ignored by every reader), and asks the
// program for its lists, counts and diagnostics, which must agree with the folder.
import fs from 'node:fs';
import path from 'node:path';

export const KINDS = {
  person: {
    dir: 'people',
    ext: 'md',
    create: 'create_person',
    update: 'update_person',
    remove: 'delete_person',
    list: ['list_persons', {}],
    fields: ['name', 'notes', 'city', 'importance'],
    payload: (n) => ({ name: `Person ${n}`, notes: `note ${n}`, city: `City ${n}`, importance: 1 + (n % 5) }),
  },
  interaction: {
    dir: 'interactions',
    ext: 'json',
    create: 'create_interaction',
    update: 'update_interaction',
    remove: 'delete_interaction',
    list: ['list_interactions', { query: { limit: 1 } }],
    fields: ['title', 'interaction_type', 'occurred_at', 'summary'],
    payload: (n) => ({
      title: `Talk ${n}`,
      interaction_type: ['meeting', 'call', 'meal', 'message'][n % 4],
      occurred_at: `2026-${String(1 + (n % 12)).padStart(2, '0')}-${String(1 + (n % 28)).padStart(2, '0')}T10:00:00+00:00`,
      summary: `summary ${n}`,
    }),
  },
  reminder: {
    dir: 'reminders',
    ext: 'json',
    create: 'create_reminder',
    update: 'update_reminder',
    remove: 'delete_reminder',
    list: ['list_reminders', { query: {} }],
    fields: ['title', 'reminder_type', 'due_at', 'notes'],
    payload: (n) => ({
      title: `Remind ${n}`,
      reminder_type: 'follow_up',
      due_at: `2027-${String(1 + (n % 12)).padStart(2, '0')}-${String(1 + (n % 28)).padStart(2, '0')}T09:00:00+00:00`,
      notes: `remind note ${n}`,
    }),
  },
};

// The number the page uses for an entity: the first eight bytes of its UUID, big-endian,
// masked to 53 bits, 0 turned into 1.
export function numericId(uuid) {
  const value = BigInt(`0x${uuid.replace(/-/g, '').slice(0, 16)}`) & ((1n << 53n) - 1n);
  return Number(value === 0n ? 1n : value);
}

const UUID_NAME = /^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.(md|json)$/;

// The front matter of an entity's Markdown file, as flat key: value lines (the campaigns
// only write plain scalars). Null when the file is not whole.
function parseFrontMatter(text) {
  if (!text.startsWith('---\n')) return null;
  const end = text.indexOf('\n---\n', 3);
  const endAtEof = text.endsWith('\n---') ? text.length - 4 : -1;
  const stop = end >= 0 ? end : endAtEof;
  if (stop < 0) return null;
  const out = {};
  for (const line of text.slice(4, stop).split('\n')) {
    if (line === '' || line.startsWith(' ') || line.startsWith('-')) continue;
    const colon = line.indexOf(': ');
    if (colon < 0) {
      if (line.endsWith(':')) out[line.slice(0, -1)] = null;
      continue;
    }
    let value = line.slice(colon + 2);
    if (value.startsWith("'") && value.endsWith("'")) value = value.slice(1, -1).replace(/''/g, "'");
    else if (value.startsWith('"') && value.endsWith('"')) value = JSON.parse(value);
    else if (/^-?\d+$/.test(value)) value = Number(value);
    out[line.slice(0, colon)] = value;
  }
  return out;
}

export function decodeEntityFile(file) {
  const text = fs.readFileSync(file, 'utf8');
  if (file.endsWith('.json')) {
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  }
  return parseFrontMatter(text);
}

function sameFields(kind, a, b) {
  return KINDS[kind].fields.every((key) => a[key] === b[key]);
}

function describe(state) {
  if (!state) return 'nothing';
  return state.present ? `revision ${state.revision} ${JSON.stringify(state.fields)}` : 'deleted';
}

export class Model {
  constructor() {
    this.entities = new Map(); // number -> entity
    this.limbo = []; // creations whose answer never came: {kind, fields}
    this.counter = 0;
    this.stats = { acknowledged: 0, committed: 0, pending: 0, refused: 0, lost: 0, verified: 0, losses: 0, phantoms: 0, adopted: 0 };
    this.pendingIds = new Map(); // operation id -> entity number, acknowledged and not yet replayed
    this.retryInFlight = false;
    this.refusals = new Map(); // "code: message" -> count
  }

  present(kind) {
    return [...this.entities.values()].filter((e) => e.kind === kind && e.state.present && !e.busy);
  }

  nextPayload(kind) {
    this.counter += 1;
    return KINDS[kind].payload(this.counter);
  }

  // One write on the program, its answer folded into the model. Returns the answer.
  async create(program, kind) {
    const payload = this.nextPayload(kind);
    const fields = Object.fromEntries(KINDS[kind].fields.map((k) => [k, payload[k]]));
    const answer = await program.invoke(KINDS[kind].create, { payload });
    if (answer.lost) {
      this.stats.lost += 1;
      this.limbo.push({ kind, fields });
    } else if (answer.ok) {
      const number = answer.value.data.id;
      const entity = { kind, number, state: { present: true, revision: 1, fields }, alt: null, unverified: 1 };
      this.entities.set(number, entity);
      this.acknowledge(answer, entity);
    } else {
      this.refuse(answer);
    }
    return answer;
  }

  async update(program, entity) {
    const payload = this.nextPayload(entity.kind);
    const fields = Object.fromEntries(KINDS[entity.kind].fields.map((k) => [k, payload[k]]));
    const next = { present: true, revision: entity.state.revision + 1, fields };
    return this.change(program, entity, KINDS[entity.kind].update, { id: entity.number, payload }, next);
  }

  async remove(program, entity) {
    return this.change(program, entity, KINDS[entity.kind].remove, { id: entity.number }, { present: false });
  }

  async change(program, entity, cmd, args, next) {
    // An edit queued while an earlier write of the same record still waits joins that write:
    // both land as one, at the revision the first was queued with. From then on the file's
    // revision may stand that much below the count of acknowledged edits.
    const queuedBefore = [...this.pendingIds.values()].includes(entity.number);
    entity.busy = true;
    const answer = await program.invoke(cmd, args);
    entity.busy = false;
    const slack = entity.state.slack ?? 0;
    if (next.present) next.slack = slack;
    if (answer.lost) {
      this.stats.lost += 1;
      entity.alt = [entity.state, next];
    } else if (answer.ok) {
      if (next.present && queuedBefore && answer.value.persistence === 'pending_workspace') next.slack = slack + 1;
      entity.state = next;
      entity.unverified = (entity.unverified ?? 0) + 1;
      this.acknowledge(answer, entity);
    } else {
      this.refuse(answer);
    }
    return answer;
  }

  acknowledge(answer, entity) {
    this.stats.acknowledged += 1;
    const value = answer.value;
    if (value.persistence === 'committed') {
      this.stats.committed += 1;
      if (value.operation_id !== undefined || value.warnings.length !== 0) {
        throw new Error(`a committed answer carries an operation or warnings: ${JSON.stringify(value)}`);
      }
      // A deletion in the folder takes the entity's waiting writes along.
      if (!entity.state.present) {
        for (const [id, number] of this.pendingIds) if (number === entity.number) this.pendingIds.delete(id);
      }
    } else if (value.persistence === 'pending_workspace') {
      this.stats.pending += 1;
      if (!value.operation_id || value.warnings.length !== 1 || value.warnings[0].code !== 'workspace_write_pending') {
        throw new Error(`a pending answer without its operation or warning: ${JSON.stringify(value)}`);
      }
      // A later queued operation of the same entity replaces the earlier row.
      for (const [id, number] of this.pendingIds) if (number === entity.number) this.pendingIds.delete(id);
      this.pendingIds.set(value.operation_id, entity.number);
    } else {
      throw new Error(`unknown persistence in ${JSON.stringify(value)}`);
    }
  }

  // A refusal must say what went wrong: a known code and a sentence.
  refuse(answer) {
    this.stats.refused += 1;
    const error = answer.error;
    const codes = ['validation', 'not_found', 'conflict', 'workspace_unavailable', 'permission_denied', 'corrupt_data', 'unsupported', 'internal'];
    if (typeof error !== 'object' || !codes.includes(error.code) || typeof error.message !== 'string' || error.message.length < 2) {
      throw new Error(`a refusal without a clear error: ${JSON.stringify(answer)}`);
    }
    const key = `${error.code}: ${error.message}`;
    this.refusals.set(key, (this.refusals.get(key) ?? 0) + 1);
  }

  // Asks the program to replay its outbox; the ids it reports leave the pending set.
  async retry(program) {
    this.retryInFlight = true;
    const answer = await program.invoke('retry_pending_operations');
    if (answer.lost) return answer;
    this.retryInFlight = false;
    if (answer.ok) for (const id of answer.value.committed) this.pendingIds.delete(id);
    return answer;
  }

  // The full check after a (re)start with the folder in place: every acknowledged queued
  // operation is still queued, the replay writes them all, and the folder and the
  // program agree with the model. Throws on the first disagreement.
  async verify(program, root) {
    const problems = [];
    const status = await program.call('get_workspace_status');
    if (!status.available) throw new Error(`the workspace did not reopen: ${JSON.stringify(status)}`);

    const queued = new Set((await program.call('get_pending_operations')).map((row) => row.operation_id));
    if (!this.retryInFlight) {
      for (const [id, number] of this.pendingIds) {
        const entity = this.entities.get(number);
        // An operation whose entity has a write in doubt may have been replaced by it.
        if (!queued.has(id) && !entity?.alt) problems.push(`queued operation ${id} of entity ${number} is gone`);
      }
    }
    const replay = await program.call('retry_pending_operations');
    if (replay.still_pending.length !== 0) problems.push(`the replay left ${JSON.stringify(replay.still_pending)}`);
    this.pendingIds.clear();
    this.retryInFlight = false;
    if ((await program.call('get_pending_operations')).length !== 0) problems.push('the outbox is not empty after the replay');

    const disk = readFolder(root, problems);
    const seen = new Set();
    for (const entity of this.entities.values()) {
      const onDisk = disk.byNumber.get(entity.number);
      const actual = onDisk && !onDisk.tombstoned
        ? { present: true, revision: onDisk.doc.revision, fields: onDisk.doc }
        : { present: false, tombstoned: onDisk?.tombstoned };
      if (onDisk) seen.add(entity.number);
      const admissible = entity.alt ?? [entity.state];
      const match = admissible.find((state) => this.matches(entity.kind, state, actual, onDisk));
      if (!match) {
        this.stats.losses += entity.unverified ?? 0;
        problems.push(
          `${entity.kind} ${entity.number}: expected ${admissible.map(describe).join(' or ')}, found ${
            actual.present ? `revision ${actual.revision} ${JSON.stringify(pick(entity.kind, actual.fields))}` : onDisk ? 'tombstone' : 'nothing'
          }`,
        );
        continue;
      }
      entity.state = match;
      entity.alt = null;
      this.stats.verified += entity.unverified ?? 0;
      entity.unverified = 0;
    }
    // Files nobody acknowledged: creations whose answer was lost, or phantoms.
    for (const [number, found] of disk.byNumber) {
      if (seen.has(number)) continue;
      const index = this.limbo.findIndex(
        (c) => c.kind === found.kind && !found.tombstoned && found.doc.revision === 1 && sameFields(c.kind, c.fields, found.doc),
      );
      if (index < 0) {
        this.stats.phantoms += 1;
        problems.push(`${found.kind} file ${found.file} was never written by an acknowledged or lost write`);
        continue;
      }
      const [limbo] = this.limbo.splice(index, 1);
      this.stats.adopted += 1;
      this.entities.set(number, { kind: found.kind, number, state: { present: true, revision: 1, fields: limbo.fields }, alt: null, unverified: 0 });
    }
    this.limbo = [];

    // The program's own view: lists, quick counts and a scan's diagnostics.
    for (const [kind, shape] of Object.entries(KINDS)) {
      const expected = [...this.entities.values()].filter((e) => e.kind === kind && e.state.present).length;
      const page = await program.call(shape.list[0], shape.list[1]);
      if (page.total !== expected) problems.push(`${shape.list[0]} reports ${page.total}, the model holds ${expected}`);
    }
    // Temporary files are no entity files: the quick counts leave them out too.
    const counts = (await program.call('get_workspace_status')).entity_counts;
    for (const kind of Object.keys(KINDS)) {
      if ((counts[kind] ?? 0) !== disk.files[kind]) problems.push(`status counts ${counts[kind] ?? 0} ${kind} files, the folder holds ${disk.files[kind]}`);
    }
    const diagnostics = await program.call('get_workspace_diagnostics');
    if (diagnostics.length !== 0) problems.push(`diagnostics: ${JSON.stringify(diagnostics.slice(0, 5))}`);
    if (problems.length) throw new Error(`verification failed:\n  ${problems.join('\n  ')}`);
    return { temporary: disk.temporary };
  }

  matches(kind, expected, actual, onDisk) {
    if (!expected.present) return !actual.present && onDisk?.tombstoned;
    const lowest = expected.revision - (expected.slack ?? 0);
    return (
      actual.present &&
      actual.revision <= expected.revision &&
      actual.revision >= lowest &&
      sameFields(kind, expected.fields, actual.fields)
    );
  }
}

function pick(kind, doc) {
  return Object.fromEntries(KINDS[kind].fields.map((k) => [k, doc[k]]));
}

// Reads every entity file and tombstone of the campaign's kinds. A file that does not
// decode, or whose id differs from its name, is a problem (a torn or misplaced write).
export function readFolder(root, problems) {
  const byNumber = new Map();
  const files = {};
  let temporary = 0;
  for (const [kind, shape] of Object.entries(KINDS)) {
    files[kind] = 0;
    const dir = path.join(root, shape.dir);
    const names = fs.existsSync(dir) ? fs.readdirSync(dir) : [];
    for (const name of names) {
      if (name.startsWith('.')) {
        temporary += 1;
        continue;
      }
      files[kind] += 1;
      const match = name.match(UUID_NAME);
      const file = path.join(dir, name);
      if (!match || match[2] !== shape.ext) {
        problems.push(`unexpected file ${file}`);
        continue;
      }
      const doc = decodeEntityFile(file);
      if (!doc || doc.id !== match[1] || doc.type !== kind || !Number.isInteger(doc.revision)) {
        problems.push(`torn or foreign entity file ${file}: ${fs.readFileSync(file, 'utf8').slice(0, 200)}`);
        continue;
      }
      byNumber.set(numericId(match[1]), { kind, file, doc, tombstoned: false });
    }
    const tombs = path.join(root, 'system', 'tombstones', kind);
    for (const name of fs.existsSync(tombs) ? fs.readdirSync(tombs) : []) {
      if (name.startsWith('.')) {
        temporary += 1;
        continue;
      }
      const file = path.join(tombs, name);
      let record = null;
      try {
        record = JSON.parse(fs.readFileSync(file, 'utf8'));
      } catch {
        record = null;
      }
      const id = name.replace(/\.json$/, '');
      if (!record || record.type !== 'tombstone' || record.id !== id || record.entity_type !== kind) {
        problems.push(`torn tombstone ${file}`);
        continue;
      }
      const number = numericId(id);
      const existing = byNumber.get(number);
      if (existing) existing.tombstoned = true;
      else byNumber.set(number, { kind, file, doc: null, tombstoned: true });
    }
  }
  return { byNumber, files, temporary };
}
