import { describe, expect, it } from 'vitest';
import {
  batchOutcome,
  batchPayload,
  batchRelationError,
  batchRelationships,
  EMPTY_FILTERS,
  filtersActive,
  followUpTexts,
  identityLine,
  initialBatchSettings,
  pageCount,
  pageWindow,
  personListQuery,
  rangeText,
  toggleBatchTag,
  togglePageSelection,
} from './listRules';

describe('personListQuery', () => {
  it('sends numbers for the selects, omits what is unset, and pages', () => {
    expect(
      personListQuery(
        {
          ...EMPTY_FILTERS,
          q: '王',
          organizationFilter: '7',
          minImportanceFilter: '4',
          tagFilter: '',
          staleOnly: true,
        },
        3,
        20,
      ),
    ).toEqual({
      q: '王',
      organization_id: 7,
      min_importance: 4,
      tag_id: undefined,
      city: '',
      stale_only: true,
      limit: 20,
      offset: 40,
    });
    expect(personListQuery(EMPTY_FILTERS, 1, 50)).toMatchObject({
      stale_only: undefined,
      organization_id: undefined,
      offset: 0,
    });
  });
  it('filtersActive', () => {
    expect(filtersActive(EMPTY_FILTERS)).toBe(false);
    expect(filtersActive({ ...EMPTY_FILTERS, cityFilter: '京' })).toBe(true);
    expect(filtersActive({ ...EMPTY_FILTERS, staleOnly: true })).toBe(true);
  });
});

describe('paging', () => {
  const windows = [
    { page: 1, count: 3, out: [1, 2, 3] },
    { page: 10, count: 20, out: [8, 9, 10, 11, 12] },
    { page: 19, count: 20, out: [16, 17, 18, 19, 20] },
    { page: 1, count: 1, out: [1] },
    { page: 2, count: 7, out: [1, 2, 3, 4, 5] },
  ];
  for (const w of windows)
    it(`window on page ${w.page} of ${w.count}`, () => expect(pageWindow(w.page, w.count)).toEqual(w.out));
  const counts = [
    { total: 0, size: 20, out: 1 },
    { total: 20, size: 20, out: 1 },
    { total: 21, size: 20, out: 2 },
    { total: 10000, size: 100, out: 100 },
  ];
  for (const c of counts) it(`${c.total} rows at ${c.size}`, () => expect(pageCount(c.total, c.size)).toBe(c.out));
  it('range text', () => {
    expect(rangeText(2, 20, 45)).toBe('显示 21-40，共 45 人');
    expect(rangeText(3, 20, 45)).toBe('显示 41-45，共 45 人');
    expect(rangeText(1, 20, 0)).toBe('显示 0-0，共 0 人');
  });
});

describe('batchRelationError', () => {
  const cases: [string, Partial<ReturnType<typeof initialBatchSettings>>, string | null][] = [
    ['nothing linked needs no type', {}, null],
    ['linked persons start without a type', { related_person_ids: [3] }, '请选择关系类型。'],
    ['a blank type is no type', { related_person_ids: [3], related_relation_type: '  ' }, '请选择关系类型。'],
    ['a typed type', { related_person_ids: [3], related_relation_type: '校友' }, null],
    ['deleting links nothing', { deleteMode: true, related_person_ids: [3] }, null],
  ];
  it.each(cases)('%s', (_label, settings, expected) => {
    expect(batchRelationError({ ...initialBatchSettings(), ...settings })).toBe(expected);
  });
});

describe('selection', () => {
  it('selects the page, or removes it when all of it is selected', () => {
    const start = new Set([1, 50]);
    const added = togglePageSelection(start, [1, 2, 3]);
    expect([...added].sort((a, b) => a - b)).toEqual([1, 2, 3, 50]);
    expect([...togglePageSelection(added, [1, 2, 3])]).toEqual([50]);
    expect([...togglePageSelection(start, [])]).toEqual([1, 50]);
  });
});

describe('batch', () => {
  it('a tag moves between add and remove', () => {
    let s = toggleBatchTag(initialBatchSettings(), 'add', 4);
    expect([s.addTagIds, s.removeTagIds]).toEqual([[4], []]);
    s = toggleBatchTag(s, 'remove', 4);
    expect([s.addTagIds, s.removeTagIds]).toEqual([[], [4]]);
    s = toggleBatchTag(s, 'remove', 4);
    expect([s.addTagIds, s.removeTagIds]).toEqual([[], []]);
  });
  const cases = [
    { name: 'nothing set', settings: {}, out: { person_ids: [1, 2] } },
    { name: 'only an added tag', settings: { addTagIds: [5] }, out: { person_ids: [1, 2], add_tag_ids: [5] } },
    {
      name: 'delete mode sends nothing else',
      settings: { deleteMode: true, city: '京' },
      out: { person_ids: [1, 2], delete: true },
    },
    {
      name: 'every field in its order',
      settings: {
        relationship_type: '同事',
        organization: '7',
        city: ' 京 ',
        title: ' ',
        source: '会',
        starred: 'false' as const,
        importance: '5',
        closeness: '1',
        trust_level: '2',
        addTagIds: [1],
        removeTagIds: [2],
        related_person_ids: [9],
        related_relation_type: '校友',
        related_strength: 4,
        related_notes: ' ',
      },
      out: {
        person_ids: [1, 2],
        relationship_type: '同事',
        organization_id: 7,
        city: '京',
        source: '会',
        is_starred: false,
        importance: 5,
        closeness: 1,
        trust_level: 2,
        add_tag_ids: [1],
        remove_tag_ids: [2],
      },
    },
    {
      name: 'picked persons are no field of the payload',
      settings: { related_person_ids: [9], related_relation_type: '校友' },
      out: { person_ids: [1, 2] },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const out = batchPayload([1, 2], { ...initialBatchSettings(), ...c.settings });
      expect(out).toEqual(c.out);
      expect(Object.keys(out)).toEqual(Object.keys(c.out));
    });
  }
});

describe('batchRelationships', () => {
  const linked = { related_person_ids: [9, 2], related_relation_type: ' 校友 ', related_strength: 4 };
  const link = (source: number, target: number, notes: string | null) => ({
    source_person_id: source,
    target_person_id: target,
    relation_type: '校友',
    strength: 4,
    direction: 'undirected',
    notes,
  });
  it.each([
    { name: 'nobody picked', settings: {}, edited: [1, 2], out: [] },
    { name: 'nobody edited', settings: linked, edited: [], out: [] },
    {
      name: 'each edited person to each picked one, never to itself',
      settings: { ...linked, related_notes: ' 同窗 ' },
      edited: [1, 2],
      out: [link(1, 9, '同窗'), link(1, 2, '同窗'), link(2, 9, '同窗')],
    },
    {
      name: 'blank notes are none',
      settings: { ...linked, related_notes: ' ' },
      edited: [1],
      out: [link(1, 9, null), link(1, 2, null)],
    },
    { name: 'a deletion links nobody', settings: { ...linked, deleteMode: true }, edited: [1], out: [] },
  ])('$name', ({ settings, edited, out }) => {
    expect(batchRelationships(edited, { ...initialBatchSettings(), ...settings })).toEqual(out);
  });
});

describe('batchOutcome', () => {
  it.each([
    { name: 'an edit', deleting: false, links: null, notice: '批量修改完成：处理 3 位，跳过 1 位。', error: null },
    { name: 'a deletion', deleting: true, links: null, notice: '批量删除完成：处理 3 位，跳过 1 位。', error: null },
    {
      name: 'an edit with its links',
      deleting: false,
      links: { made: 6, failed: 0, reason: null },
      notice: '批量修改完成：处理 3 位，跳过 1 位；新建 6 条关系。',
      error: null,
    },
    {
      name: 'links that failed are an error',
      deleting: false,
      links: { made: 4, failed: 2, reason: '目标人物不存在。' },
      notice: '批量修改完成：处理 3 位，跳过 1 位；新建 4 条关系。',
      error: '2 条关系未能建立：目标人物不存在。',
    },
  ])('$name', ({ deleting, links, notice, error }) => {
    expect(batchOutcome(deleting, { updated: 3, skipped: 1 }, links)).toEqual({ notice, error });
  });
});

describe('identityLine', () => {
  it('distinct parts, or the placeholder', () => {
    expect(identityLine({ nickname: '老王', title: '经理' }, '经理')).toBe('老王 · 经理');
    expect(identityLine({ nickname: ' ', title: null }, null)).toBe('未填写身份');
  });
});

describe('followUpTexts: what a row says of the next step', () => {
  const none = { next_follow_up_at: null, next_reminder_at: null, pending_reminder_count: 0 };
  it.each([
    { name: 'nothing', person: none, texts: ['无待办提醒'] },
    {
      name: 'own follow-up only',
      person: { ...none, next_follow_up_at: '2026-05-01T12:00:00Z' },
      texts: ['提醒 05/01'],
    },
    {
      name: 'pending reminders without an own date',
      person: { ...none, next_reminder_at: '2026-03-02T12:00:00Z', pending_reminder_count: 2 },
      texts: ['提醒 03/02', '2 条待办提醒'],
    },
    {
      name: 'the earlier of the two dates',
      person: {
        next_follow_up_at: '2026-05-01T12:00:00Z',
        next_reminder_at: '2026-03-02T12:00:00Z',
        pending_reminder_count: 1,
      },
      texts: ['提醒 03/02', '1 条待办提醒'],
    },
    {
      name: 'an own date earlier than the reminders',
      person: {
        next_follow_up_at: '2026-02-01T12:00:00Z',
        next_reminder_at: '2026-03-02T12:00:00Z',
        pending_reminder_count: 1,
      },
      texts: ['提醒 02/01', '1 条待办提醒'],
    },
    {
      name: 'a pending reminder without a readable time',
      person: { next_follow_up_at: 'soon', next_reminder_at: null, pending_reminder_count: 1 },
      texts: ['1 条待办提醒'],
    },
  ])('$name', ({ person, texts }) => expect(followUpTexts(person, 'zh-CN')).toEqual(texts));
});
