import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { announceRecordsChanged } from './recordsChanged';
import { forgetKeptAnswers, useLoader, type LoadContext } from './useLoader';

afterEach(() => {
  vi.useRealTimers();
  forgetKeptAnswers();
});

// A loader whose answers the test hands out one by one, in any order.
function scripted<T>() {
  const calls: { arg: string; resolve: (value: T) => void; reject: (error: unknown) => void }[] = [];
  const loadFor = (arg: string) => () =>
    new Promise<T>((resolve, reject) => {
      calls.push({ arg, resolve, reject });
    });
  return { calls, loadFor };
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

describe('useLoader', () => {
  it('loads at once on mount, then waits the delay after the last key change', async () => {
    vi.useFakeTimers();
    const { calls, loadFor } = scripted<string>();
    const { result, rerender } = renderHook(({ q }) => useLoader(loadFor(q), [q], { delay: 180 }), {
      initialProps: { q: '' },
    });
    expect(calls.map((c) => c.arg)).toEqual(['']);
    expect(result.current.loading).toBe(true);
    calls[0].resolve('all');
    await settle();
    expect(result.current).toMatchObject({ data: 'all', loading: false, error: null });

    rerender({ q: 'a' });
    act(() => vi.advanceTimersByTime(100));
    rerender({ q: 'an' });
    act(() => vi.advanceTimersByTime(179));
    expect(calls).toHaveLength(1);
    // The previous answer stays on screen while the next one is awaited.
    expect(result.current).toMatchObject({ data: 'all', loading: true });
    act(() => vi.advanceTimersByTime(1));
    expect(calls.map((c) => c.arg)).toEqual(['', 'an']);
  });

  it('drops the answer of a superseded request, whatever order the answers come in', async () => {
    const cases = [
      { name: 'newest answers last', order: [0, 1] },
      { name: 'newest answers first', order: [1, 0] },
    ];
    for (const { name, order } of cases) {
      const { calls, loadFor } = scripted<string>();
      const { result, rerender } = renderHook(({ q }) => useLoader(loadFor(q), [q]), { initialProps: { q: 'old' } });
      rerender({ q: 'new' });
      expect(
        calls.map((c) => c.arg),
        name,
      ).toEqual(['old', 'new']);
      for (const index of order) {
        calls[index].resolve(`answer to ${calls[index].arg}`);
        await settle();
      }
      expect(result.current.data, name).toBe('answer to new');
      expect(result.current.loading, name).toBe(false);
    }
  });

  it('reloads at once when the counter is raised, without the delay', async () => {
    vi.useFakeTimers();
    const { calls, loadFor } = scripted<number>();
    const { result } = renderHook(() => useLoader(loadFor('x'), ['x'], { delay: 500 }));
    calls[0].resolve(1);
    await settle();
    act(() => result.current.reload());
    expect(calls).toHaveLength(2);
    calls[1].resolve(2);
    await settle();
    expect(result.current.data).toBe(2);
  });

  it('keeps the last answer and reports the failure of the newest request', async () => {
    const { calls, loadFor } = scripted<string>();
    const { result } = renderHook(() => useLoader(loadFor('x'), []));
    calls[0].resolve('kept');
    await settle();
    act(() => result.current.reload());
    calls[1].reject(new Error('offline'));
    await settle();
    expect(result.current.data).toBe('kept');
    expect((result.current.error as Error).message).toBe('offline');
    expect(result.current.loading).toBe(false);
    // A loader that throws before it answers is a failure too, not a crash.
    const thrown = renderHook(() =>
      useLoader(() => {
        throw new Error('bad arguments');
      }, []),
    );
    await settle();
    expect((thrown.result.current.error as Error).message).toBe('bad arguments');
  });

  it('sets nothing after unmount and sends nothing while disabled', async () => {
    const { calls, loadFor } = scripted<string>();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { unmount } = renderHook(() => useLoader(loadFor('x'), []));
    unmount();
    calls[0].resolve('late');
    await settle();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();

    const disabled = scripted<string>();
    const { result, rerender } = renderHook(({ on }) => useLoader(disabled.loadFor('y'), [], { enabled: on }), {
      initialProps: { on: false },
    });
    expect(disabled.calls).toHaveLength(0);
    expect(result.current.loading).toBe(false);
    rerender({ on: true });
    expect(disabled.calls).toHaveLength(1);
  });

  it('shows the answer kept under its name at once when the view comes back, and loads anew', async () => {
    const { calls, loadFor } = scripted<string>();
    const first = renderHook(() => useLoader(loadFor('x'), [], { keepAs: 'overview' }));
    expect(first.result.current.data).toBeUndefined();
    calls[0].resolve('first answer');
    await settle();
    first.unmount();

    const again = renderHook(() => useLoader(loadFor('x'), [], { keepAs: 'overview' }));
    expect(again.result.current).toMatchObject({ data: 'first answer', loading: true });
    expect(calls).toHaveLength(2);
    calls[1].resolve('second answer');
    await settle();
    expect(again.result.current).toMatchObject({ data: 'second answer', loading: false });
    again.unmount();
    // Another name, or none, starts empty.
    expect(renderHook(() => useLoader(loadFor('y'), [], { keepAs: 'other' })).result.current.data).toBeUndefined();
    expect(renderHook(() => useLoader(loadFor('y'), [])).result.current.data).toBeUndefined();
    expect(renderHook(() => useLoader(loadFor('z'), [], { keepAs: 'overview' })).result.current.data).toBe(
      'second answer',
    );
  });

  it('lets the view change the held answer in place', async () => {
    const { calls, loadFor } = scripted<number[]>();
    const { result } = renderHook(() => useLoader(loadFor('x'), []));
    calls[0].resolve([1, 2]);
    await settle();
    act(() => result.current.setData((items) => [...(items ?? []), 3]));
    expect(result.current.data).toEqual([1, 2, 3]);
  });

  it('loads again quietly on a change outside the view, keeping an equal answer', async () => {
    const contexts: LoadContext[] = [];
    const answers: { items: number[] }[] = [{ items: [1] }, { items: [1] }, { items: [1, 2] }];
    const { result } = renderHook(() =>
      useLoader((context) => {
        contexts.push(context);
        return Promise.resolve(answers[contexts.length - 1]);
      }, []),
    );
    await settle();
    const first = result.current.data;
    expect(first).toEqual({ items: [1] });

    const seenLoading: boolean[] = [];
    act(() => announceRecordsChanged({ domains: ['people'] }));
    seenLoading.push(result.current.loading);
    await settle();
    // The same values: the held answer itself stays, so nothing below it draws again.
    expect(result.current.data).toBe(first);

    act(() => announceRecordsChanged({ domains: [] }));
    seenLoading.push(result.current.loading);
    await settle();
    expect(result.current.data).toEqual({ items: [1, 2] });
    expect(seenLoading).toEqual([false, false]);
    expect(contexts).toEqual([{ refresh: false }, { refresh: true }, { refresh: true }]);
  });

  it('does not refresh while disabled; a refresh while a search waits starts that search at once', async () => {
    vi.useFakeTimers();
    const disabled = scripted<string>();
    renderHook(() => useLoader(disabled.loadFor('off'), [], { enabled: false }));
    act(() => announceRecordsChanged({ domains: ['people'] }));
    expect(disabled.calls).toHaveLength(0);

    const contexts: LoadContext[] = [];
    const { rerender } = renderHook(
      ({ q }) =>
        useLoader(
          (context) => {
            contexts.push(context);
            return Promise.resolve(q);
          },
          [q],
          { delay: 200 },
        ),
      { initialProps: { q: '' } },
    );
    await settle();
    rerender({ q: 'a' });
    act(() => announceRecordsChanged({ domains: ['people'] }));
    // The waiting search starts at once with its own key, once.
    expect(contexts).toEqual([{ refresh: false }, { refresh: true }]);
    act(() => vi.advanceTimersByTime(500));
    expect(contexts).toHaveLength(2);
  });
});
