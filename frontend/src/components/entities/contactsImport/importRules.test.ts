import { describe, expect, it } from 'vitest';
import {
  afterPartialApply,
  applyPayload,
  candidatesFromPreview,
  importDoneNotice,
  isPermissionError,
  newOrganizations,
  newOrganizationsLine,
  leftOutNotice,
  readAnswer,
  setAllSelected,
  splitTags,
  toImportCount,
  writtenBeforeFailure,
  updateCandidate,
  warningsLine,
  type ImportCandidate,
} from './importRules';

function candidate(id: number, fields: Partial<ImportCandidate> = {}): ImportCandidate {
  return {
    temp_id: `contact-${id}`,
    name: `人${id}`,
    default_action: 'create',
    action: 'create',
    selected: true,
    ...fields,
  };
}

describe('toImportCount', () => {
  const cases: { name: string; list: ImportCandidate[]; count: number }[] = [
    { name: 'all ticked, create and merge', list: [candidate(0), candidate(1, { action: 'merge' })], count: 2 },
    { name: 'a ticked "skip" row is not counted', list: [candidate(0), candidate(1, { action: 'skip' })], count: 1 },
    { name: 'an unticked row is not counted', list: [candidate(0, { selected: false }), candidate(1)], count: 1 },
    { name: 'selected missing counts as ticked', list: [candidate(0, { selected: undefined })], count: 1 },
    { name: 'an empty action counts', list: [candidate(0, { action: '' })], count: 1 },
    { name: 'nothing', list: [], count: 0 },
  ];
  it.each(cases)('$name → $count', ({ list, count }) => expect(toImportCount(list)).toBe(count));

  it('全选, 反选 and one row chosen again', () => {
    const list = candidatesFromPreview([
      candidate(0, { action: null }),
      candidate(1, { default_action: 'merge', action: null }),
    ]);
    expect(list.map((c) => c.action)).toEqual(['create', 'merge']);
    const none = setAllSelected(list, false);
    expect(toImportCount(none)).toBe(0);
    const created = updateCandidate(none, 'contact-1', { action: 'create' });
    expect(toImportCount(created)).toBe(0);
    expect(toImportCount(updateCandidate(created, 'contact-1', { selected: true }))).toBe(1);
    expect(toImportCount(setAllSelected(none, true))).toBe(2);
  });
});

describe('applyPayload', () => {
  it.each([
    ['通讯录，朋友, 同事;;', ['通讯录', '朋友', '同事']],
    ['', []],
    [' , ;，', []],
    ['a,b', ['a', 'b']],
  ])('tags %j → %j', (text, tags) => expect(splitTags(text)).toEqual(tags));

  it('sends every candidate, empty defaults as null', () => {
    const list = [candidate(0, { action: 'skip' }), candidate(1, { selected: false })];
    expect(applyPayload(list, '  ', '', '通讯录')).toEqual({
      candidates: list,
      default_relationship_type: null,
      default_source: null,
      default_tags: ['通讯录'],
    });
    expect(applyPayload(list, ' 通讯录 ', ' 通讯录导入 ', '').default_source).toBe('通讯录导入');
  });
});

describe('dialog texts', () => {
  it.each([
    [[], ''],
    [['a', 'b'], 'a b'],
    [['a', 'b', 'c'], 'a b c'],
    [Array.from({ length: 10 }, (_, i) => `w${i}`), 'w0 w1 w2 等 10 条提示。'],
  ])('warnings %j read %j', (warnings, line) => expect(warningsLine(warnings)).toBe(line));

  it.each([
    ['暖邻没有控制“通讯录”的权限。', true],
    ['Permission DENIED', true],
    ['access denied', true],
    ['读取通讯录失败：坏文件', false],
    [null, false],
  ])('%j is a permission refusal: %s', (text, yes) => expect(isPermissionError(text)).toBe(yes));

  it('reads both answers of the address book and says what was left out', () => {
    const a = {
      name: 'a',
      nickname: null,
      phone: null,
      email: null,
      city: null,
      organization: null,
      title: null,
      notes: null,
    };
    expect(readAnswer([a])).toEqual({ contacts: [a], notes: [] });
    const read = readAnswer({
      data: [a],
      persistence: 'committed',
      warnings: [{ code: 'contacts_without_name', message: '2 张名片没有姓名，未列出。' }],
    });
    expect(read.contacts).toEqual([a]);
    expect(leftOutNotice(read)).toBe('2 张名片没有姓名，未列出。');
    expect(leftOutNotice(readAnswer([]))).toBeNull();
    expect(readAnswer(null)).toEqual({ contacts: [], notes: [] });
  });
});

describe('afterPartialApply', () => {
  it('drops the written candidates and keeps the rest', () => {
    const list = [
      candidate(0),
      candidate(1, { action: 'skip' }),
      candidate(2, { selected: false }),
      candidate(3, { action: 'merge' }),
      candidate(4),
    ];
    expect(afterPartialApply(list, ['contact-0', 'contact-3']).map((c) => c.temp_id)).toEqual([
      'contact-1',
      'contact-2',
      'contact-4',
    ]);
    expect(afterPartialApply(list, [])).toEqual(list);
  });
});

describe('writtenBeforeFailure', () => {
  it.each([
    ['an error without context', new Error('x'), null],
    ['a context without the list', { context: { persons_created: 1 } }, null],
    [
      'the written candidates and counts',
      { context: { written_temp_ids: ['contact-0', 7, 'contact-2'], persons_created: 1, persons_updated: 1 } },
      { ids: ['contact-0', 'contact-2'], created: 1, updated: 1 },
    ],
  ])('%s', (_name, failure, expected) => expect(writtenBeforeFailure(failure)).toEqual(expected));
});

describe('the organizations an import makes, said before it is confirmed', () => {
  const cases: { name: string; list: ImportCandidate[]; names: string[] }[] = [
    {
      name: 'each new company once, trimmed, in order',
      list: [
        candidate(0, { organization: ' 星河科技 ', new_organization: true }),
        candidate(1, { organization: 'Acme', new_organization: true }),
        candidate(2, { organization: '星河科技', new_organization: true }),
      ],
      names: ['星河科技', 'Acme'],
    },
    {
      name: 'a company an organization bears already',
      list: [candidate(0, { organization: '媒体', new_organization: false })],
      names: [],
    },
    {
      name: 'unticked and skipped rows make none',
      list: [
        candidate(0, { organization: 'A', new_organization: true, selected: false }),
        candidate(1, { organization: 'B', new_organization: true, action: 'skip' }),
      ],
      names: [],
    },
    { name: 'a blank company', list: [candidate(0, { organization: '  ', new_organization: true })], names: [] },
  ];
  it.each(cases)('$name', ({ list, names }) => expect(newOrganizations(list)).toEqual(names));

  it('names the first five', () => {
    expect(newOrganizationsLine([])).toBeNull();
    expect(newOrganizationsLine(['星河科技'])).toBe('导入时将新建 1 个组织：星河科技');
    expect(newOrganizationsLine(['A', 'B', 'C', 'D', 'E', 'F'])).toBe('导入时将新建 6 个组织：A、B、C、D、E 等');
  });
});

describe('the notice after an import', () => {
  const base = { persons_created: 3, persons_updated: 1, skipped: 0 };
  const cases: [string, Parameters<typeof importDoneNotice>[0], string][] = [
    ['nothing else made', { ...base, organizations_created: 0, tags_created: 0 }, '导入完成：新增 3，更新 1，跳过 0。'],
    ['no counts of made things', base, '导入完成：新增 3，更新 1，跳过 0。'],
    [
      'organizations and tags made',
      { ...base, organizations_created: 1, tags_created: 2 },
      '导入完成：新增 3，更新 1，跳过 0，新建组织 1，新建标签 2。',
    ],
  ];
  it.each(cases)('%s', (_name, result, notice) => expect(importDoneNotice(result)).toBe(notice));
});
