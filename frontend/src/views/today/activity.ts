// The today page's lists: the tabs of today's activity and the follow-up rail.
import type { PersonListItem, Reminder, TodayOverview } from '../../api/records';
import { localeDateTime } from '../../lib/dateFormat';

export type ActivityTab = 'today' | 'overdue' | 'dates' | 'recent';

export const ACTIVITY_ENTRIES_SHOWN = 2;
export const FOLLOW_UP_DAYS = 60;
export const FOLLOW_UP_SHOWN = 4;
const DAY_MS = 86_400_000;

export function activityCounts(overview: TodayOverview): Record<ActivityTab, number> {
  return {
    today: overview.today_reminders?.length ?? 0,
    overdue: overview.overdue_reminders?.length ?? 0,
    dates: overview.important_dates?.length ?? 0,
    recent: overview.recent_interactions?.length ?? 0,
  };
}

// The tab shown first: the most pressing one that has entries.
export function initialActivityTab(counts: Record<ActivityTab, number>): ActivityTab {
  if (counts.overdue > 0) return 'overdue';
  if (counts.today > 0) return 'today';
  if (counts.dates > 0) return 'dates';
  return 'recent';
}

export interface FollowUpRow {
  person: PersonListItem;
  days: number | null;
  reminderCount: number;
}

export function daysSinceContact(lastContactAt: string | null | undefined, now: Date): number | null {
  if (!lastContactAt) return null;
  const moment = new Date(lastContactAt).getTime();
  if (Number.isNaN(moment)) return null;
  return Math.max(0, Math.floor((now.getTime() - moment) / DAY_MS));
}

// Persons to follow up: those with pending reminders first, then starred, then important,
// then the longest silence (no contact at all counting as the longest).
export function followUpRows(
  people: readonly PersonListItem[],
  reminders: readonly Reminder[],
  now: Date,
  limit: number = FOLLOW_UP_SHOWN,
): FollowUpRow[] {
  const perPerson = new Map<number, number>();
  for (const reminder of reminders) {
    if (reminder.person_id != null) perPerson.set(reminder.person_id, (perPerson.get(reminder.person_id) ?? 0) + 1);
  }
  const rows: FollowUpRow[] = [];
  for (const person of people) {
    const days = daysSinceContact(person.last_contact_at, now);
    const reminderCount = perPerson.get(person.id) ?? 0;
    if (days === null || days >= FOLLOW_UP_DAYS || reminderCount > 0) rows.push({ person, days, reminderCount });
  }
  const silence = (row: FollowUpRow) => (row.days === null ? Number.POSITIVE_INFINITY : row.days);
  rows.sort(
    (a, b) =>
      b.reminderCount - a.reminderCount ||
      Number(b.person.is_starred) - Number(a.person.is_starred) ||
      (b.person.importance ?? 0) - (a.person.importance ?? 0) ||
      (silence(a) === silence(b) ? 0 : silence(b) > silence(a) ? 1 : -1),
  );
  return rows.slice(0, limit);
}

// A moment as two-digit month, day, hour and minute in the interface locale.
export function formatShortTime(text: string | null | undefined, locale: string, missing: string): string {
  if (!text) return missing;
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return missing;
  return localeDateTime(moment, locale, { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}
