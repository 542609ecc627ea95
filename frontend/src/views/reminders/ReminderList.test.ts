import { describe, expect, it } from 'vitest';
import { visibleRows } from './ReminderList';

// Rows are 100 px apart (92 px and a gap of 8); 600 px are drawn beyond each edge.
describe('visibleRows', () => {
  it.each([
    { name: 'a list at the top of an 800 px window', count: 5000, top: 0, first: 0, last: 14 },
    { name: 'a list scrolled 10,000 px up', count: 5000, top: -10000, first: 94, last: 114 },
    { name: 'a short list', count: 3, top: 0, first: 0, last: 3 },
    { name: 'a list far below the window', count: 50, top: 5000, first: 0, last: 0 },
    { name: 'a list scrolled past its end', count: 50, top: -100000, first: 994, last: 50 },
  ])('$name → [$first, $last)', ({ count, top, first, last }) => {
    const range = visibleRows(count, top, 800);
    expect(range.first).toBe(first);
    expect(Math.min(range.last, count)).toBe(Math.min(last, count));
  });
});
