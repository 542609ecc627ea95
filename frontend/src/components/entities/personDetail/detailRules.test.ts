import { describe, expect, it } from 'vitest';
import {
  buildRelationshipPayload,
  clampScore,
  formatDate,
  formatDateTime,
  gaugeColor,
  healthScore,
  initialRelationshipForm,
  moodChips,
} from './detailRules';

describe('healthScore and gauge', () => {
  const cases = [
    { interactions: 4, importance: 3, score: 55 },
    { interactions: 0, importance: 0, score: 0 },
    { interactions: 9, importance: 5, score: 100 },
    { interactions: 5, importance: 5, score: 75 },
  ];
  for (const c of cases)
    it(`${c.interactions} contacts, importance ${c.importance}`, () =>
      expect(healthScore(c.interactions, c.importance)).toBe(c.score));
  const colours = [
    { score: 0, colour: '#9ca3af' },
    { score: 29, colour: '#9ca3af' },
    { score: 30, colour: '#10b981' },
    { score: 60, colour: '#059669' },
    { score: 80, colour: '#047857' },
  ];
  for (const c of colours) it(`colour at ${c.score}`, () => expect(gaugeColor(c.score)).toBe(c.colour));
  it('clamps', () => {
    expect(clampScore(140)).toBe(100);
    expect(clampScore(-3)).toBe(0);
    expect(clampScore(Number.NaN)).toBe(0);
  });
});

describe('moodChips', () => {
  it('distinct moods in order with emoji, unknown as a thought bubble', () => {
    expect(moodChips([{ mood: '开心' }, { mood: '开心' }, { mood: '怀旧' }, { mood: null }])).toEqual([
      { mood: '开心', emoji: '😊' },
      { mood: '怀旧', emoji: '💭' },
    ]);
  });
  it('at most five', () => {
    const moods = ['开心', '正式', '深聊', '饭局', '电话', '邮件'].map((mood) => ({ mood }));
    expect(moodChips(moods)).toHaveLength(5);
  });
});

describe('date texts', () => {
  const cases = [
    { fn: formatDateTime, value: null, out: '未设置' },
    { fn: formatDateTime, value: '', out: '未设置' },
    { fn: formatDateTime, value: 'next week', out: 'next week' },
    { fn: formatDate, value: 'someday', out: 'someday' },
    { fn: formatDate, value: undefined, out: '未设置' },
  ];
  for (const c of cases) it(`${c.fn.name}(${c.value})`, () => expect(c.fn(c.value as string, 'zh-CN')).toBe(c.out));
  it('a calendar date is that local day', () => {
    expect(formatDate('2024-03-05', 'en-US')).toBe('03/05/2024');
  });
  it('a time shows month, day, hour and minute in the local zone', () => {
    const local = new Date(2024, 2, 5, 9, 7);
    expect(formatDateTime(local.toISOString(), 'en-US')).toBe('03/05, 09:07');
  });
});

describe('buildRelationshipPayload', () => {
  const form = (over = {}) => ({ ...initialRelationshipForm(), targetIds: [8], relationType: '同事', ...over });
  const cases: { name: string; source: number | null; form: ReturnType<typeof form>; error?: string }[] = [
    { name: 'no source', source: null, form: form(), error: '请选择来源人物。' },
    { name: 'no target', source: 1, form: form({ targetIds: [] }), error: '请选择关系对象。' },
    { name: 'self', source: 8, form: form(), error: '不能和自己建立关系。' },
    { name: 'blank type', source: 1, form: form({ relationType: '  ' }), error: '请选择关系类型。' },
    {
      name: 'a new form has no type until one is chosen',
      source: 1,
      form: { ...initialRelationshipForm(), targetIds: [8] },
      error: '请选择关系类型。',
    },
    { name: 'strength 6', source: 1, form: form({ strength: 6 }), error: '关系强度必须在 1 到 5 之间。' },
    { name: 'strength 0', source: 1, form: form({ strength: 0 }), error: '关系强度必须在 1 到 5 之间。' },
  ];
  for (const c of cases)
    it(c.name, () => expect(buildRelationshipPayload(c.source, c.form)).toEqual({ ok: false, error: c.error }));
  it('builds with trimmed texts', () => {
    expect(
      buildRelationshipPayload(1, form({ relationType: ' 同事 ', notes: ' ', direction: 'source_to_target' })),
    ).toEqual({
      ok: true,
      payload: {
        source_person_id: 1,
        target_person_id: 8,
        relation_type: '同事',
        strength: 3,
        direction: 'source_to_target',
        notes: null,
      },
    });
  });
});
