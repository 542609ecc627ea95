// The log's first loads, asked for as its route is entered, before the page has drawn: the
// page then finds them in the query cache under its own keys, in flight or come, instead of
// asking only once it has mounted. It starts from the filters the address gives.
import type { QueryClient } from '@tanstack/react-query';
import { interactionPagesQuery, personsQuery, queryClient, remindersQuery } from '../../api/queries';
import { isDateText } from '../../lib/days';
import { buildListQuery, PAGE_SIZE, personFilterFrom, type ListFilters } from './timeline';

// The reminders beside the log, whatever its filters, and the persons of its person select.
export const PENDING_REMINDERS = { status: 'pending' } as const;
export const PERSON_CHOICES = { limit: 200 } as const;

export const addressParam = (name: string) => new URLSearchParams(window.location.search).get(name);
export const addressDate = () => {
  const date = addressParam('date');
  return isDateText(date) ? date : '';
};

// The filters the page opens with.
export function openingFilters(): ListFilters {
  return { q: '', personFilter: personFilterFrom(addressParam('person')), typeFilter: '', dateFilter: addressDate() };
}

// The log under `filters`, a page at a time.
export const listPagesQuery = (filters: ListFilters) =>
  interactionPagesQuery(filters, (index) => buildListQuery(filters, index), PAGE_SIZE);

// An answer the cache holds fresh is not asked for again.
export function startInteractionsLoads(client: QueryClient = queryClient): void {
  void client.prefetchInfiniteQuery(listPagesQuery(openingFilters()));
  void client.prefetchQuery(remindersQuery(PENDING_REMINDERS));
  void client.prefetchQuery(personsQuery(PERSON_CHOICES));
}
