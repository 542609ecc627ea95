// The today page's first two loads, started as soon as the window is known to open on
// today with a workspace open: the back end answers while the page's own code is still
// arriving, instead of being asked only once the page has mounted. Each answer is taken
// once, by the page's first load, and only while it is fresh; the page asks again itself
// for one that failed, was taken already or is too old.
import { getTodayOverview, listPersons, type Paginated } from '../../api';
import type { PersonListItem, TodayOverview } from '../../api/records';
import { localDayBoundsOf } from '../../lib/days';

// The persons the deck and the follow-up rail start from.
export const TODAY_PEOPLE_QUERY = { limit: 200 } as const;
// An answer asked for longer ago than this is not shown as the page's first.
export const EARLY_LOAD_FRESH_MS = 5_000;

interface EarlyAnswers {
  overview: TodayOverview;
  people: Paginated<PersonListItem>;
}
type Key = keyof EarlyAnswers;

let started: { at: number; loads: Partial<Record<Key, Promise<unknown>>> } | null = null;

// A failure is the page's to report when it asks itself: until then it is only held.
function held<T>(answer: Promise<T>): Promise<T> {
  answer.catch(() => undefined);
  return answer;
}

export function startTodayLoads(now: number = Date.now()): void {
  started = {
    at: now,
    loads: {
      overview: held(getTodayOverview<TodayOverview>(localDayBoundsOf())),
      people: held(listPersons<PersonListItem>(TODAY_PEOPLE_QUERY)),
    },
  };
}

// The answer started early for `key`, once; undefined when none is waiting or it is old.
export function takeEarlyLoad<K extends Key>(key: K, now: number = Date.now()): Promise<EarlyAnswers[K]> | undefined {
  if (started === null) return undefined;
  const answer = started.loads[key] as Promise<EarlyAnswers[K]> | undefined;
  delete started.loads[key];
  return now - started.at <= EARLY_LOAD_FRESH_MS ? answer : undefined;
}

// The early answer when there is one, else (or when it failed) the page's own request.
export function earlyOr<K extends Key>(key: K, ask: () => Promise<EarlyAnswers[K]>): Promise<EarlyAnswers[K]> {
  const early = takeEarlyLoad(key);
  return early ? early.catch(ask) : ask();
}
