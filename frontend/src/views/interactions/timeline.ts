// The interactions page's rules: the list query, the date headings of the timeline and
// the figures of its side column, all over the items loaded so far.
import { localeDate } from '../../lib/dateFormat';
import { localDayBounds, localDayOf } from '../../lib/days';
import type { Interaction, Reminder } from '../../api/records';
import type { InteractionQuery } from '../../api/records.generated';

export const PAGE_SIZE = 30;
export const TOP_PERSONS = 6;
export const TOP_TYPES = 5;
export const SIDE_REMINDERS = 5;

export interface ListFilters {
  q: string;
  personFilter: string;
  typeFilter: string;
  dateFilter: string;
}

// A person id from the address or an event: a safe integer above 0, held as text.
export function personFilterFrom(value: unknown): string {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : NaN;
  return Number.isSafeInteger(number) && number > 0 ? String(number) : '';
}

export function buildListQuery(filters: ListFilters, page: number): InteractionQuery {
  const query: InteractionQuery = { q: filters.q, interaction_type: filters.typeFilter };
  if (filters.personFilter !== '') query.person_id = Number(filters.personFilter);
  const bounds = filters.dateFilter !== '' ? localDayBounds(filters.dateFilter) : null;
  if (bounds) {
    query.date_from = bounds.date_from;
    query.date_to = bounds.date_to;
  }
  query.limit = PAGE_SIZE;
  query.offset = page * PAGE_SIZE;
  return query;
}

export type TimelineRow =
  { kind: 'heading'; day: string; key: string } | { kind: 'item'; item: Interaction; key: string };

// The items in the order given, with a heading before each item whose local day differs
// from the previous item's (items without a readable time share one "unknown" day). The
// items may be one page of a longer list: `previousDay` is then the day of the item before
// them and `firstIndex` their place in the list, so that the pages' rows put together are
// the rows of the whole list.
export function timelineRows(items: readonly Interaction[], previousDay?: string, firstIndex = 0): TimelineRow[] {
  const rows: TimelineRow[] = [];
  let previous = previousDay;
  items.forEach((item, offset) => {
    const index = firstIndex + offset;
    const day = localDayOf(item.occurred_at) ?? '';
    if (day !== previous) rows.push({ kind: 'heading', day, key: `day-${index}-${day}` });
    previous = day;
    rows.push({ kind: 'item', item, key: `item-${item.id}-${index}` });
  });
  return rows;
}

export interface TimelinePage {
  items: readonly Interaction[];
  previousDay: string | undefined;
  firstIndex: number;
}

// The loaded pages with what the rows of each depend on. Only each page's last item is
// read here: a further page leaves the pages before it, and so their rows, as they were.
export function timelinePages(pages: readonly (readonly Interaction[])[]): TimelinePage[] {
  let previousDay: string | undefined;
  let firstIndex = 0;
  return pages.map((items) => {
    const page = { items, previousDay, firstIndex };
    if (items.length > 0) previousDay = localDayOf(items[items.length - 1].occurred_at) ?? '';
    firstIndex += items.length;
    return page;
  });
}

export function formatDayHeading(day: string, locale: string, missing: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return missing;
  const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return localeDate(date, locale, { year: 'numeric', month: 'long', day: 'numeric' });
}

export function formatMonthDay(text: string, locale: string): string {
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return '--';
  return localeDate(moment, locale, { month: '2-digit', day: '2-digit' });
}

export interface TimelineFigures {
  weekCount: number;
  overdueCount: number;
  personsInvolved: number;
  topPersons: { id: number; name: string; count: number }[];
  topTypes: { type: string; count: number }[];
}

function ranked<T extends { count: number }>(counts: Map<unknown, T>, limit: number): T[] {
  // Map keeps first-seen order and the sort is stable, so ties stay in that order.
  return [...counts.values()].sort((a, b) => b.count - a.count).slice(0, limit);
}

export function timelineFigures(
  items: readonly Interaction[],
  reminders: readonly Reminder[],
  openedAt: Date,
): TimelineFigures {
  const weekStart = new Date(openedAt.getTime());
  weekStart.setDate(weekStart.getDate() - 7);
  let weekCount = 0;
  const persons = new Map<number, { id: number; name: string; count: number }>();
  const types = new Map<string, { type: string; count: number }>();
  for (const item of items) {
    const moment = new Date(item.occurred_at).getTime();
    if (!Number.isNaN(moment) && moment >= weekStart.getTime()) weekCount += 1;
    for (const person of item.persons ?? []) {
      const entry = persons.get(person.id);
      if (entry) entry.count += 1;
      else persons.set(person.id, { id: person.id, name: person.name, count: 1 });
    }
    const entry = types.get(item.interaction_type);
    if (entry) entry.count += 1;
    else types.set(item.interaction_type, { type: item.interaction_type, count: 1 });
  }
  return {
    weekCount,
    overdueCount: reminders.filter((reminder) => reminder.effective_status === 'overdue').length,
    personsInvolved: persons.size,
    topPersons: ranked(persons, TOP_PERSONS),
    topTypes: ranked(types, TOP_TYPES),
  };
}

export function typeBarWidth(count: number, itemCount: number): number {
  return Math.max(12, (count / Math.max(1, itemCount)) * 100);
}
