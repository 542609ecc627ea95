// The minute's reload answers what the page already shows most of the time. When a new
// answer holds the same records (same ids, revisions and the values that move with the
// clock), the page keeps the answer it has, so nothing below it draws again.
import type { Interaction, PersonListItem, Reminder, TodayOverview } from '../../api/records';
import type { HeatmapItem } from './heatmap';

function sameList<T>(a: readonly T[] | undefined, b: readonly T[] | undefined, key: (item: T) => string): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (key(a[i]) !== key(b[i])) return false;
  return true;
}

const names = (briefs: readonly { id: number; name: string }[] | null | undefined) =>
  (briefs ?? []).map((brief) => `${brief.id}:${brief.name}`).join(',');
const personKey = (person: PersonListItem) =>
  `${person.id}|${person.updated_at}|${person.last_contact_at}|${person.name}|${person.avatar ?? ''}`;
const interactionKey = (item: Interaction) =>
  `${item.id}|${item.updated_at}|${item.occurred_at}|${item.title}|${names(item.persons)}|${names(item.organizations)}`;
const reminderKey = (item: Reminder) =>
  `${item.id}|${item.updated_at}|${item.effective_status}|${item.due_at}|${item.title}|${item.person?.name ?? ''}`;

const COUNTS = [
  'person_count',
  'organization_count',
  'tag_count',
  'relationship_count',
  'interaction_count',
  'pending_reminder_count',
] as const;

export function sameOverview(a: TodayOverview | undefined, b: TodayOverview): boolean {
  if (!a) return false;
  return (
    COUNTS.every((key) => a[key] === b[key]) &&
    sameList(a.recent_interactions, b.recent_interactions, interactionKey) &&
    sameList(a.today_reminders, b.today_reminders, reminderKey) &&
    sameList(a.overdue_reminders, b.overdue_reminders, reminderKey) &&
    sameList(a.stale_persons, b.stale_persons, personKey) &&
    sameList(a.important_dates, b.important_dates, (date) => JSON.stringify(date))
  );
}

export function samePeople(a: readonly PersonListItem[] | undefined, b: readonly PersonListItem[]): boolean {
  return sameList(a, b, personKey);
}

export function sameDays(a: readonly HeatmapItem[] | undefined, b: readonly HeatmapItem[]): boolean {
  return sameList(a, b, (item) => `${item.date}|${item.count}`);
}

// The answer to keep: the previous one when it holds the same records.
export function keepIfSame<T>(previous: T | undefined, next: T, same: (a: T | undefined, b: T) => boolean): T {
  return previous !== undefined && same(previous, next) ? previous : next;
}
