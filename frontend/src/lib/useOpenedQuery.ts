// A record opened on demand, as a profile shown in a dialog or drawer: opening asks for its
// answer through the query cache and shows the record once the answer has come (a failure
// rejects and leaves it shut, for the caller to report). While it is open the query keeps
// it current: a write or a back-end event that invalidates the answer asks for it again.
import { useCallback, useState } from 'react';
import { useQuery, useQueryClient, type QueryKey, type UseQueryOptions } from '@tanstack/react-query';

export type RecordQuery<T, K extends QueryKey> = (id: number) => UseQueryOptions<T, Error, T, K> & { queryKey: K };

export function useOpenedQuery<T, K extends QueryKey>(queryFor: RecordQuery<T, K>) {
  const client = useQueryClient();
  const [shown, setShown] = useState<{ id: number; open: boolean } | null>(null);
  // The opening has just asked: the query only follows what invalidates the answer, and
  // a shut record is not asked again.
  const query = useQuery({ ...queryFor(shown?.id ?? 0), enabled: shown?.open === true, staleTime: Infinity });

  const fetch = useCallback((id: number) => client.fetchQuery(queryFor(id)), [client, queryFor]);
  const open = useCallback(
    async (id: number) => {
      await fetch(id);
      setShown({ id, open: true });
    },
    [fetch],
  );
  // Asks again for the record shown, or shows `id` in its place (opened or shut as it was);
  // a load under way is joined.
  const reload = useCallback(
    async (id: number | undefined = shown?.id) => {
      if (id === undefined) return;
      await fetch(id);
      setShown((previous) => ({ id, open: previous?.open ?? false }));
    },
    [fetch, shown?.id],
  );
  const close = useCallback(() => setShown((previous) => (previous ? { ...previous, open: false } : previous)), []);
  // Forgets the record (one deleted): nothing is shown or asked again.
  const clear = useCallback(() => setShown(null), []);

  return { data: shown ? (query.data ?? null) : null, open: shown?.open === true, show: open, reload, close, clear };
}
