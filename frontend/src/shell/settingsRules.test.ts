import { describe, expect, it } from 'vitest';
import {
  downloadPercentage,
  formatBytes,
  INITIAL_UPDATER_STATE,
  isUpdaterBusy,
  lastSyncText,
  pendingSwitchQuestion,
  pendingWriteParts,
  updateDateText,
  updaterReducer,
  type UpdaterAction,
  type UpdaterState,
} from './settingsRules';

describe('formatBytes', () => {
  const cases: [unknown, string][] = [
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Infinity, '0 B'],
    ['1024', '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1023.4, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [10 * 1024, '10.0 KB'],
    [100 * 1024, '100 KB'],
    [1_048_576, '1.00 MB'],
    [2_097_152, '2.00 MB'],
    [1024 ** 3 * 15.25, '15.3 GB'],
    [1024 ** 4 * 2, '2.00 TB'],
    [1024 ** 5 * 3, '3072 TB'],
  ];
  for (const [bytes, text] of cases) it(`${String(bytes)} → ${text}`, () => expect(formatBytes(bytes)).toBe(text));
});

describe('downloadPercentage', () => {
  const cases: [number, number | null, number | null][] = [
    [0, null, null],
    [500, null, null],
    [1_048_576, 2_097_152, 50],
    [1, 3, 33],
    [2, 3, 67],
    [5_000, 4_000, 100],
    [0, 100, 0],
  ];
  for (const [downloadedBytes, totalBytes, expected] of cases)
    it(`${downloadedBytes} of ${String(totalBytes)}`, () =>
      expect(downloadPercentage({ downloadedBytes, totalBytes })).toBe(expected));
});

const update = { currentVersion: '1.0.0', version: '1.1.0', date: '2026-12-20T08:00:00Z', body: 'notes' };

function run(actions: UpdaterAction[], from: UpdaterState = INITIAL_UPDATER_STATE): UpdaterState {
  return actions.reduce(updaterReducer, from);
}

// The steps that lead to each stage of a found update.
const FOUND: UpdaterAction[] = [{ type: 'check' }, { type: 'check-found', update }];
const DOWNLOADED: UpdaterAction[] = [...FOUND, { type: 'download' }, { type: 'downloaded' }];
const INSTALLED: UpdaterAction[] = [...DOWNLOADED, { type: 'install' }, { type: 'installed' }];

describe('the updater state machine', () => {
  const cases: { name: string; actions: UpdaterAction[]; status: string; errorKind?: string | null }[] = [
    { name: 'check finds nothing', actions: [{ type: 'check' }, { type: 'check-none' }], status: 'current' },
    { name: 'check finds an update', actions: FOUND, status: 'available' },
    {
      name: 'check fails',
      actions: [{ type: 'check' }, { type: 'fail', kind: 'check' }],
      status: 'error',
      errorKind: 'check',
    },
    {
      name: 'the whole road to restarting',
      actions: [...INSTALLED, { type: 'restart' }],
      status: 'restarting',
      errorKind: null,
    },
    {
      name: 'a failed download may be downloaded again',
      actions: [...FOUND, { type: 'download' }, { type: 'fail', kind: 'download' }, { type: 'download' }],
      status: 'downloading',
      errorKind: null,
    },
    {
      name: 'a failed install may be installed again',
      actions: [...DOWNLOADED, { type: 'install' }, { type: 'fail', kind: 'install' }, { type: 'install' }],
      status: 'installing',
    },
    {
      name: 'a failed restart may be retried or put off',
      actions: [...INSTALLED, { type: 'restart' }, { type: 'fail', kind: 'restart' }, { type: 'later' }],
      status: 'idle',
    },
    { name: 'no install before a download', actions: [...FOUND, { type: 'install' }], status: 'available' },
    {
      name: 'no second check while downloading',
      actions: [...FOUND, { type: 'download' }, { type: 'check' }],
      status: 'downloading',
    },
    { name: 'a late check answer after later is dropped', actions: [{ type: 'check-found', update }], status: 'idle' },
    {
      name: 'a new check from the error of a download starts afresh',
      actions: [...FOUND, { type: 'download' }, { type: 'fail', kind: 'download' }, { type: 'check' }],
      status: 'checking',
      errorKind: null,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const state = run(c.actions);
      expect(state.status).toBe(c.status);
      if (c.errorKind !== undefined) expect(state.errorKind).toBe(c.errorKind);
    });
  }

  it('counts progress from the announced length and ignores nonsense chunks', () => {
    const downloading = run([{ type: 'check' }, { type: 'check-found', update }, { type: 'download' }]);
    const state = run(
      [
        { type: 'download-started', contentLength: 2_097_152 },
        { type: 'download-progress', chunkLength: 1_000_000 },
        { type: 'download-progress', chunkLength: -4 },
        { type: 'download-progress', chunkLength: 'x' },
        { type: 'download-progress', chunkLength: 48_576 },
      ],
      downloading,
    );
    expect(state.progress).toEqual({ downloadedBytes: 1_048_576, totalBytes: 2_097_152 });
    const unknown = updaterReducer(downloading, { type: 'download-started', contentLength: 0 });
    expect(unknown.progress.totalBytes).toBeNull();
  });

  it('a check clears the update and the progress', () => {
    const state = run([
      { type: 'check' },
      { type: 'check-found', update },
      { type: 'download' },
      { type: 'download-started', contentLength: 10 },
      { type: 'fail', kind: 'download' },
      { type: 'check' },
    ]);
    expect(state).toEqual({ ...INITIAL_UPDATER_STATE, status: 'checking' });
  });

  it('is busy while checking, downloading, installing and restarting', () => {
    const busy = (
      [
        'idle',
        'checking',
        'current',
        'available',
        'downloading',
        'downloaded',
        'installing',
        'installed',
        'restarting',
        'error',
      ] as const
    ).filter(isUpdaterBusy);
    expect(busy).toEqual(['checking', 'downloading', 'installing', 'restarting']);
  });
});

describe('date texts', () => {
  it('the last sync', () => {
    expect(lastSyncText(null, 'zh-CN')).toBe('尚未同步');
    expect(lastSyncText('', 'zh-CN')).toBe('尚未同步');
    expect(lastSyncText('yesterday', 'zh-CN')).toBe('yesterday');
    const at = '2026-12-12T04:05:06Z';
    expect(lastSyncText(at, 'zh-CN')).toBe(new Date(at).toLocaleString('zh-CN'));
    expect(lastSyncText(at, 'en-US')).toBe(new Date(at).toLocaleString('en-US'));
  });

  it("an update's date", () => {
    expect(updateDateText(null, 'zh-CN')).toBe('');
    expect(updateDateText('soon', 'en-US')).toBe('soon');
    expect(updateDateText('2026-12-20T08:00:00Z', 'en-US')).toBe('Dec 20, 2026');
  });
});

describe('pendingSwitchQuestion', () => {
  it('asks only when writes wait', () => {
    expect(pendingSwitchQuestion(0)).toBeNull();
    expect(pendingSwitchQuestion(3)).toContain('3 项写入尚未完成');
  });
});

describe('pendingWriteParts', () => {
  it.each([
    [{ action: 'update', entity_type: 'person', name: 'X2' }, '修改人物', 'X2'],
    [{ action: 'create', entity_type: 'archive', name: '扫描件' }, '新建档案', '扫描件'],
    [{ action: 'delete', entity_type: 'relationshiptype', name: null }, '删除关系类型', null],
    [{ action: 'replace', entity_type: 'tag', name: '' }, '修改标签', null],
    [{ action: 'update', entity_type: 'something_new', name: 'N' }, '修改something_new', 'N'],
  ] as const)('%j reads %s %s', (write, what, name) => {
    expect(pendingWriteParts(write)).toEqual({ what, name });
  });
});
