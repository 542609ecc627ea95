import { describe, expect, it } from 'vitest';
import { rowWindow } from './rowWindow';

describe('rowWindow', () => {
  const cases: { name: string; args: [number, number, number, number, number]; expected: [number, number] }[] = [
    { name: 'top of a long list', args: [0, 420, 44, 5000, 8], expected: [0, 18] },
    { name: 'scrolled into the middle', args: [4400, 420, 44, 5000, 8], expected: [92, 118] },
    { name: 'half a row scrolled', args: [22, 420, 44, 5000, 8], expected: [0, 19] },
    { name: 'bottom of the list', args: [5000 * 44 - 420, 420, 44, 5000, 8], expected: [4982, 5000] },
    { name: 'fewer rows than fit', args: [0, 420, 44, 3, 8], expected: [0, 3] },
    { name: 'empty list', args: [0, 420, 44, 0, 8], expected: [0, 0] },
    { name: 'scroll past the end after the list shrank', args: [44_000, 420, 44, 10, 8], expected: [10, 10] },
    { name: 'no overscan', args: [88, 100, 50, 100, 0], expected: [1, 4] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const { first, last } = rowWindow(...c.args);
      expect([first, last]).toEqual(c.expected);
    });
  }
});
