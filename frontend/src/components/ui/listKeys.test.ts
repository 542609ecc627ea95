import { describe, expect, it } from 'vitest';
import { nextListIndex } from './listKeys';

describe('nextListIndex', () => {
  it.each([
    // key, index, count, vertical, expected
    ['ArrowDown', 0, 3, true, 1],
    ['ArrowDown', 2, 3, true, 2],
    ['ArrowDown', -1, 3, true, 0],
    ['ArrowUp', 2, 3, true, 1],
    ['ArrowUp', 0, 3, true, 0],
    ['ArrowUp', -1, 3, true, 0],
    ['Home', 2, 3, true, 0],
    ['End', 0, 3, true, 2],
    ['End', -1, 3, true, 2],
    ['ArrowDown', 5, 3, true, 0],
    ['ArrowRight', 0, 3, true, null],
    ['ArrowRight', 0, 3, false, 1],
    ['ArrowLeft', 1, 3, false, 0],
    ['ArrowDown', 0, 3, false, null],
    ['Enter', 0, 3, true, null],
    ['ArrowDown', -1, 0, true, null],
    ['Home', -1, 0, true, null],
  ] as const)('%s from %i of %i (vertical %s) goes to %s', (key, index, count, vertical, expected) => {
    expect(nextListIndex(key, index, count, vertical)).toBe(expected);
  });
});
