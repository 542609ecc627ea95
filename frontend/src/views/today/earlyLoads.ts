// The today page's first two loads, started as soon as the window is known to open on
// today with a workspace open: the back end answers while the page's own code is still
// arriving, instead of being asked only once the page has mounted. The answers go into the
// query cache under the page's own keys; the page takes one that is fresh and asks again
// itself for one that failed or is too old.
import type { QueryClient } from '@tanstack/react-query';
import { personsQuery, queryClient, todayOverviewQuery } from '../../api/queries';
import { localDayBoundsOf } from '../../lib/days';

// The persons the deck and the follow-up rail start from.
export const TODAY_PEOPLE_QUERY = { limit: 200 } as const;
// An answer asked for longer ago than this is asked for again when the page mounts.
export const EARLY_LOAD_FRESH_MS = 5_000;

export function startTodayLoads(client: QueryClient = queryClient): void {
  void client.prefetchQuery(todayOverviewQuery(localDayBoundsOf()));
  void client.prefetchQuery(personsQuery(TODAY_PEOPLE_QUERY));
}
