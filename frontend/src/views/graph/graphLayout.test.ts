import { describe, expect, it } from 'vitest';
import { forceLayout, seedPositions } from './graphLayout';

const distance = (p: Float64Array, a: number, b: number) =>
  Math.hypot(p[2 * a] - p[2 * b], p[2 * a + 1] - p[2 * b + 1]);

describe('forceLayout', () => {
  // Two triangles joined by one edge, plus a node joined to nothing.
  const edges = Int32Array.from([0, 1, 1, 2, 2, 0, 3, 4, 4, 5, 5, 3, 2, 3]);
  const options = { iterations: 120, springLength: 100, theta: 0.9 };

  it('keeps joined nodes nearer than parted ones, and every position finite', () => {
    const p = forceLayout(7, edges, options);
    expect([...p].every(Number.isFinite)).toBe(true);
    expect(distance(p, 0, 1)).toBeLessThan(distance(p, 0, 4));
    expect(distance(p, 3, 4)).toBeLessThan(distance(p, 1, 5));
  });

  it('keeps a node joined to nothing near the rest', () => {
    const p = forceLayout(7, edges, options);
    const spread = Math.max(distance(p, 0, 4), distance(p, 1, 5));
    expect(Math.hypot(p[12], p[13])).toBeLessThan(spread * 3);
  });

  it('gives the same answer for the same input and stops when asked', () => {
    expect(forceLayout(7, edges, options)).toEqual(forceLayout(7, edges, options));
    let steps = 0;
    forceLayout(7, edges, options, undefined, (iteration) => {
      steps = iteration;
      return iteration < 5;
    });
    expect(steps).toBe(5);
  });

  it('survives nodes on the same point and edges from a node to itself', () => {
    const start = new Float64Array(8);
    const p = forceLayout(4, Int32Array.from([0, 0, 1, 2]), options, start);
    expect([...p].every(Number.isFinite)).toBe(true);
    expect(distance(p, 0, 3)).toBeGreaterThan(1);
  });

  it('seeds a spiral around the middle', () => {
    const p = seedPositions(100, 10);
    expect(Math.hypot(p[0], p[1])).toBeLessThan(Math.hypot(p[198], p[199]));
  });
});
