import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDebouncedValue } from './useDebouncedValue';

afterEach(() => vi.useRealTimers());

describe('useDebouncedValue', () => {
  it('takes the first value at once, and a change only after the last keystroke’s wait', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ value }) => useDebouncedValue(value, 300), {
      initialProps: { value: { q: 'a' } },
    });
    expect(result.current).toEqual({ value: { q: 'a' }, settled: true });
    const first = result.current.value;
    // The same contents in a new object are no change.
    rerender({ value: { q: 'a' } });
    expect(result.current.value).toBe(first);
    rerender({ value: { q: 'ab' } });
    act(() => vi.advanceTimersByTime(200));
    rerender({ value: { q: 'abc' } });
    act(() => vi.advanceTimersByTime(200));
    expect(result.current).toEqual({ value: { q: 'a' }, settled: false });
    act(() => vi.advanceTimersByTime(100));
    expect(result.current).toEqual({ value: { q: 'abc' }, settled: true });
  });
});
