import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useAfterFirstFrame } from './useAfterFirstFrame';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a part drawn after the first frame', () => {
  it('is held back until the task after the next frame', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { result } = renderHook(() => useAfterFirstFrame());
      expect(result.current).toBe(false);
      act(() => vi.runAllTimers());
      expect(result.current).toBe(false);
      act(() => frames.forEach((frame) => frame(0)));
      expect(result.current).toBe(false);
      act(() => vi.runAllTimers());
      expect(result.current).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('asks for nothing once the view is gone', () => {
    const cancelled: number[] = [];
    vi.stubGlobal('requestAnimationFrame', () => 7);
    vi.stubGlobal('cancelAnimationFrame', (id: number) => cancelled.push(id));
    const { unmount } = renderHook(() => useAfterFirstFrame());
    unmount();
    expect(cancelled).toEqual([7]);
  });

  it('with a condition, counts the first frame drawn while it holds', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { result, rerender } = renderHook(({ ready }) => useAfterFirstFrame(ready), {
        initialProps: { ready: false },
      });
      expect(frames).toHaveLength(0);
      rerender({ ready: true });
      expect(result.current).toBe(false);
      act(() => frames.forEach((frame) => frame(0)));
      act(() => vi.runAllTimers());
      expect(result.current).toBe(true);
      // Once drawn, it stays drawn.
      rerender({ ready: false });
      expect(result.current).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
