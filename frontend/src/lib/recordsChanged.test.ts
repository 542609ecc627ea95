import { afterEach, describe, expect, it } from 'vitest';
import { announceRecordsChanged, onRecordsChanged, RECORDS_CHANGED_EVENT, sameValue } from './recordsChanged';

describe('sameValue', () => {
  const shared = { a: 1 };
  const cases: { name: string; a: unknown; b: unknown; same: boolean }[] = [
    { name: 'same object', a: shared, b: shared, same: true },
    { name: 'equal texts', a: 'x', b: 'x', same: true },
    { name: 'different numbers', a: 1, b: 2, same: false },
    { name: 'null and undefined', a: null, b: undefined, same: false },
    { name: 'null and an object', a: null, b: {}, same: false },
    {
      name: 'equal nested records',
      a: { items: [{ id: 1, tags: ['a'] }], total: 1 },
      b: { items: [{ id: 1, tags: ['a'] }], total: 1 },
      same: true,
    },
    {
      name: 'a nested value differs',
      a: { items: [{ id: 1, name: '林一' }] },
      b: { items: [{ id: 1, name: '林二' }] },
      same: false,
    },
    { name: 'a key more', a: { a: 1 }, b: { a: 1, b: 2 }, same: false },
    { name: 'same count, other key', a: { a: 1 }, b: { b: 1 }, same: false },
    { name: 'a key set to undefined is not a missing key', a: { a: undefined }, b: { b: undefined }, same: false },
    { name: 'order of items counts', a: [1, 2], b: [2, 1], same: false },
    { name: 'order of keys does not', a: { a: 1, b: 2 }, b: { b: 2, a: 1 }, same: true },
    { name: 'array and object', a: [], b: {}, same: false },
    { name: 'arrays of other lengths', a: [1], b: [1, 1], same: false },
    { name: 'NaN equals NaN', a: Number.NaN, b: Number.NaN, same: true },
  ];
  for (const c of cases) it(c.name, () => expect(sameValue(c.a, c.b)).toBe(c.same));
});

describe('records changed signal', () => {
  const ends: (() => void)[] = [];
  afterEach(() => ends.splice(0).forEach((end) => end()));

  it('reaches every listener with the folders, and none after its end', () => {
    const seen: string[][] = [];
    ends.push(onRecordsChanged((change) => seen.push(change.domains)));
    const end = onRecordsChanged((change) => seen.push(['second', ...change.domains]));
    announceRecordsChanged({ domains: ['people'] });
    end();
    announceRecordsChanged({ domains: ['tags'] });
    // A stray event without the detail still counts as a change of something.
    window.dispatchEvent(new Event(RECORDS_CHANGED_EVENT));
    expect(seen).toEqual([['people'], ['second', 'people'], ['tags'], []]);
  });
});
