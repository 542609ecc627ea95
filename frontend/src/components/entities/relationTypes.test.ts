import { describe, expect, it } from 'vitest';
import { relationTypeNames } from './relationTypes';

describe('relationTypeNames', () => {
  const cases: [string, { name?: string | null }[] | null | undefined, string[]][] = [
    ['no list yet', undefined, []],
    ['a failed load', null, []],
    ['an empty workspace offers nothing it does not hold', [], []],
    ['blank names only', [{ name: '' }, { name: '  ' }, { name: null }, {}], []],
    [
      'trimmed, repeats dropped, list order kept',
      [{ name: ' 同事 ' }, { name: '' }, { name: '同事' }, { name: '校友' }, { name: 'Friend' }],
      ['同事', '校友', 'Friend'],
    ],
    ['no words of its own', [{ name: '家人' }], ['家人']],
  ];
  it.each(cases)('%s', (_label, types, expected) => {
    expect(relationTypeNames(types)).toEqual(expected);
  });
});
