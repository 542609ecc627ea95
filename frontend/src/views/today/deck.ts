// The people deck's queue: each person once, the most pressing first, and the rules of
// where its cards stand around the centre.
import { namedPersonItem, type PersonBrief, type PersonListItem, type TodayOverview } from '../../api/records';

export interface DeckCard {
  id: string;
  priority: number;
  person: PersonListItem;
}

export interface DeckState {
  index: number;
  autoPlay: boolean;
}

export const DECK_STORAGE_KEY = 'kithward:deck-state';
export const DECK_LIMIT = 200;
export const DECK_AUTOPLAY_MS = 5000;
const IMPORTANT_DATE_DAYS = 30;
const DRAWN_SIDE = 3;

// A person the overview names by number and name only, as a card can show it.
export function minimalPerson(brief: { id: number; name: string }): PersonListItem {
  return namedPersonItem(brief.id, brief.name);
}

export function buildPeopleDeck(
  overview: TodayOverview | null | undefined,
  _now: Date,
  limit: number,
  allPeople: readonly PersonListItem[],
): DeckCard[] {
  if (!overview) return [];
  const known = new Map<number, PersonListItem>();
  for (const person of overview.stale_persons ?? []) known.set(person.id, person);
  for (const person of allPeople) if (!known.has(person.id)) known.set(person.id, person);
  const personFor = (brief: PersonBrief) => known.get(brief.id) ?? minimalPerson(brief);

  const cards: DeckCard[] = [];
  const inDeck = new Set<number>();
  const add = (id: string, priority: number, person: PersonListItem) => {
    if (inDeck.has(person.id) || cards.length >= limit) return;
    inDeck.add(person.id);
    cards.push({ id, priority, person });
  };

  for (const reminder of overview.overdue_reminders ?? []) {
    if (reminder.person_id != null && reminder.person) add(`overdue-${reminder.id}`, 1, personFor(reminder.person));
  }
  for (const reminder of overview.today_reminders ?? []) {
    if (reminder.person_id != null && reminder.person) add(`today-${reminder.id}`, 2, personFor(reminder.person));
  }
  for (const date of overview.important_dates ?? []) {
    if (date.days_left < 0 || date.days_left > IMPORTANT_DATE_DAYS) continue;
    const person = known.get(date.person_id) ?? minimalPerson({ id: date.person_id, name: date.person_name });
    add(`important-${date.person_id}-${date.date_type}`, 3, person);
  }
  for (const person of overview.stale_persons ?? []) {
    if (cards.length >= limit) break;
    add(`stale-${person.id}`, 4, person);
  }
  for (const interaction of overview.recent_interactions ?? []) {
    for (const brief of interaction.persons ?? []) add(`recent-${brief.id}`, 5, personFor(brief));
  }
  for (const person of allPeople) {
    if (cards.length >= limit) break;
    add(`all-${person.id}`, 6, person);
  }
  // Added in priority order already; the stable sort only guards that order.
  return cards
    .map((card, order) => ({ card, order }))
    .sort((a, b) => a.card.priority - b.card.priority || a.order - b.order)
    .map(({ card }) => card)
    .slice(0, limit);
}

export function readDeckState(raw: string | null): DeckState {
  let stored: unknown = {};
  if (raw !== null) {
    try {
      stored = JSON.parse(raw);
    } catch {
      return { index: 0, autoPlay: false };
    }
  }
  const value = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  return {
    index: typeof value.index === 'number' && Number.isFinite(value.index) ? Math.max(0, Math.floor(value.index)) : 0,
    autoPlay: typeof value.autoPlay === 'boolean' ? value.autoPlay : false,
  };
}

export const nextIndex = (index: number, n: number) => (n > 0 ? (index + 1) % n : 0);
export const previousIndex = (index: number, n: number) => (n > 0 ? (index - 1 + n) % n : 0);
export const clampIndex = (index: number, n: number) => (n > 0 ? Math.min(index, n - 1) : index);

// The signed distance of card i from the centre card, wrapping round the deck.
export function deckOffset(i: number, index: number, n: number): number {
  const k = Math.floor(n / 2);
  return ((((i - index + k) % n) + n) % n) - k;
}

export const isDrawn = (offset: number) => Math.abs(offset) <= DRAWN_SIDE;

// What a card's line under the name says: the title and organization as written, else the
// relationship type (the user's own word), else the interface's "未分类". `categoryTag`
// says whether the centre card adds the relationship type as a tag: only when the line does
// not already say it, so a card never reads "朋友 / 朋友".
export function deckMeta(person: Pick<PersonListItem, 'title' | 'organization' | 'relationship_type'>): {
  text: string;
  written: boolean;
  categoryTag: string | null;
} {
  const parts = [person.title, person.organization?.name].filter(
    (part): part is string => typeof part === 'string' && part.trim() !== '',
  );
  const category = person.relationship_type?.trim() ? person.relationship_type : null;
  if (parts.length > 0) return { text: parts.join(' · '), written: true, categoryTag: category };
  if (category) return { text: category, written: true, categoryTag: null };
  return { text: '未分类', written: false, categoryTag: null };
}

// The card's last contact as month and day, with the year when it is not the current one
// ("01/01" alone would pass a contact of years ago for this new year's day). Null for a
// missing or unreadable time.
export function deckContactDate(
  text: string | null | undefined,
  now: Date,
  format: (moment: Date, options: Intl.DateTimeFormatOptions) => string,
): string | null {
  if (!text) return null;
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return null;
  const options: Intl.DateTimeFormatOptions = { month: '2-digit', day: '2-digit' };
  if (moment.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return format(moment, options);
}
