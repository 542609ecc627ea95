import { describe, expect, it } from 'vitest';
import type { Built } from './graphCanvasBuilt';
import { cameraMove, EASING } from './graphCanvasMotion';

describe('cameraMove', () => {
  it.each([
    // never drawn yet, or drawn quickly: the move is animated
    [0, { duration: 300, easingFunction: EASING }],
    [20, { duration: 300, easingFunction: EASING }],
    // a drawing slower than a frame at thirty a second: the view goes to its end at once
    [120, false],
  ])('after a drawing of %s ms animates %j', (ms, animation) => {
    const built = { lastDrawing: { ms, end: 0 } } as Built;
    expect(cameraMove(built, 300)).toEqual({ animation });
  });
});
