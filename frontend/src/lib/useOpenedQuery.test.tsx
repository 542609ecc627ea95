import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { QueryClient, QueryClientProvider, queryOptions } from '@tanstack/react-query';
import { useOpenedQuery } from './useOpenedQuery';

// A record query whose answers count the asks per id; id 0 fails.
function setup() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 0 } } });
  const asked = new Map<number, number>();
  const recordQuery = (id: number) =>
    queryOptions({
      queryKey: ['record', id],
      queryFn: async () => {
        if (id === 0) throw new Error('没有这条记录');
        const count = (asked.get(id) ?? 0) + 1;
        asked.set(id, count);
        return { id, answer: count };
      },
    });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const { result } = renderHook(() => useOpenedQuery(recordQuery), { wrapper });
  return { client, asked, result };
}

describe('useOpenedQuery', () => {
  it('shows a record once its answer has come, asking once', async () => {
    const { asked, result } = setup();
    expect(result.current).toMatchObject({ data: null, open: false });
    await act(() => result.current.show(3));
    expect(result.current).toMatchObject({ data: { id: 3, answer: 1 }, open: true });
    expect(asked.get(3)).toBe(1);
  });

  it('follows an invalidation while open, and not once shut', async () => {
    const { client, asked, result } = setup();
    await act(() => result.current.show(3));
    await act(() => client.invalidateQueries({ queryKey: ['record'] }));
    await waitFor(() => expect(result.current.data).toEqual({ id: 3, answer: 2 }));
    act(() => result.current.close());
    await act(() => client.invalidateQueries({ queryKey: ['record'] }));
    expect(asked.get(3)).toBe(2);
    // Shut, it still holds what it showed (a closing dialog draws it to the end).
    expect(result.current).toMatchObject({ data: { id: 3, answer: 2 }, open: false });
  });

  it('reloads the record shown, or shows another in its place as open or shut as it was', async () => {
    const { result } = setup();
    await act(() => result.current.reload());
    expect(result.current.data).toBeNull();
    await act(() => result.current.show(3));
    await act(() => result.current.reload());
    expect(result.current).toMatchObject({ data: { id: 3, answer: 2 }, open: true });
    act(() => result.current.close());
    await act(() => result.current.reload(5));
    expect(result.current).toMatchObject({ data: { id: 5, answer: 1 }, open: false });
    act(() => result.current.clear());
    expect(result.current.data).toBeNull();
  });

  it('rejects a failed opening and stays shut', async () => {
    const { result } = setup();
    await expect(act(() => result.current.show(0))).rejects.toThrow('没有这条记录');
    expect(result.current).toMatchObject({ data: null, open: false });
  });
});
