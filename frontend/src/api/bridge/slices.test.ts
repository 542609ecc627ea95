import { describe, expect, it } from 'vitest';
import { ReplyAssembler, sliceValue } from './slices';

const persons = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `人物 ${i + 1}`, tags: [{ id: i, name: 't' }], note: null }));

const roundTrip = (value: unknown, options = { minItems: 4, sliceChars: 200 }) => {
  const copy = structuredClone(value);
  const sliced = sliceValue(copy, options);
  const assembler = new ReplyAssembler(sliced.head, sliced.parts);
  let done = assembler.complete;
  for (const slice of sliced.slices) {
    expect(done).toBe(false);
    done = assembler.add(slice.part, slice.text);
  }
  expect(done).toBe(true);
  return { sliced, value: assembler.value };
};

describe('sliceValue and ReplyAssembler', () => {
  const cases: { name: string; value: unknown; parts: (string | number)[][] }[] = [
    { name: 'a value without lists', value: { a: 1, b: 'x', c: null }, parts: [] },
    { name: 'short lists stay in the head', value: { items: persons(3), total: 3 }, parts: [] },
    {
      name: 'long lists of an overview',
      value: { person_count: 40, stale_persons: persons(40), overdue_reminders: persons(9), recent: persons(2) },
      parts: [['stale_persons'], ['overdue_reminders']],
    },
    { name: 'a long list as the whole answer', value: persons(25), parts: [[]] },
    {
      name: 'a long list inside a short one',
      value: { rows: [{ cells: persons(12) }] },
      parts: [['rows', 0, 'cells']],
    },
    { name: 'an empty long-list candidate', value: { items: [], total: 0 }, parts: [] },
    { name: 'plain values', value: 'text', parts: [] },
    { name: 'null', value: null, parts: [] },
    {
      name: 'lists of numbers and of lists',
      value: { n: [1, 2, 3, 4, 5], m: [[1], [2], [3], [4]] },
      parts: [['n'], ['m']],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const { sliced, value } = roundTrip(c.value);
      expect(value).toEqual(c.value);
      expect(sliced.parts.map((part) => part.path)).toEqual(c.parts);
    });
  }

  it('keeps every slice near the aimed size', () => {
    const sliceChars = 2000;
    const { sliced } = roundTrip({ items: persons(500) }, { minItems: 64, sliceChars });
    expect(sliced.parts[0].slices).toBe(sliced.slices.length);
    expect(sliced.slices.length).toBeGreaterThan(10);
    for (const slice of sliced.slices) expect(slice.text.length).toBeLessThan(sliceChars * 1.5);
  });

  it('rejects a head that lacks a sliced list', () => {
    expect(() => new ReplyAssembler('{"a":1}', [{ path: ['items'], slices: 1 }])).toThrow();
  });
});
