// Which day a contact belongs to: the calendar day, in the user's own time zone, of the
// moment it took place. The heat map, the contact streak and the interactions page's
// date filter all follow this one rule, so a contact recorded at 08:00 in Shanghai is
// today's contact everywhere, although its stored UTC text may still carry yesterday's
// date.

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

// "YYYY-MM-DD" of a moment in the local calendar.
export function localDateText(moment: Date = new Date()): string {
  return `${pad(moment.getFullYear(), 4)}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
}

export function parseDateText(text: string): { year: number; month: number; day: number } | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  const check = new Date(Date.UTC(year, month - 1, day));
  if (check.getUTCFullYear() !== year || check.getUTCMonth() !== month - 1 || check.getUTCDate() !== day) return null;
  return { year, month, day };
}

export function isDateText(text: unknown): text is string {
  return typeof text === 'string' && parseDateText(text) !== null;
}

// The calendar date `days` after (or before) a "YYYY-MM-DD" text; pure calendar arithmetic,
// untouched by daylight-saving changes.
export function addDaysToDateText(text: string, days: number): string {
  const parts = parseDateText(text);
  if (!parts) return text;
  const moved = new Date(Date.UTC(parts.year, parts.month - 1, parts.day + days));
  return `${pad(moved.getUTCFullYear(), 4)}-${pad(moved.getUTCMonth() + 1)}-${pad(moved.getUTCDate())}`;
}

// Whole days from one date text to another (b − a).
export function daysBetweenDateTexts(a: string, b: string): number {
  const pa = parseDateText(a);
  const pb = parseDateText(b);
  if (!pa || !pb) return Number.NaN;
  return Math.round((Date.UTC(pb.year, pb.month - 1, pb.day) - Date.UTC(pa.year, pa.month - 1, pa.day)) / 86_400_000);
}

// A moment as RFC 3339 text on the local clock, with the local offset ("…+08:00"), to the
// millisecond.
export function localInstantText(moment: Date): string {
  const offset = -moment.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const zone = `${sign}${pad(Math.floor(Math.abs(offset) / 60))}:${pad(Math.abs(offset) % 60)}`;
  const clock = `${pad(moment.getHours())}:${pad(moment.getMinutes())}:${pad(moment.getSeconds())}`;
  return `${localDateText(moment)}T${clock}.${pad(moment.getMilliseconds(), 3)}${zone}`;
}

// The bounds the interactions list is asked for to find the contacts of one local day: its
// first and last moment as instants written on the local clock. The back end compares them
// as instants with every occurred_at that is one, whatever its offset, and by their
// written date with a bare date, which so keeps the day it names.
export function localDayBounds(dateText: string): { date_from: string; date_to: string } | null {
  const parts = parseDateText(dateText);
  if (!parts) return null;
  const start = new Date(parts.year, parts.month - 1, parts.day, 0, 0, 0, 0);
  const next = new Date(parts.year, parts.month - 1, parts.day + 1, 0, 0, 0, 0);
  const last = new Date(next.getTime() - 1);
  return { date_from: localInstantText(start), date_to: localInstantText(last) };
}

// The local day of an occurred_at text: the moment's local date when the text is a
// date and time, the date as written when it is a bare date, else null.
export function localDayOf(text: string | null | undefined): string | null {
  if (typeof text !== 'string' || text === '') return null;
  if (isDateText(text)) return text;
  const moment = new Date(text);
  return Number.isNaN(moment.getTime()) ? null : localDateText(moment);
}

// Minutes east of UTC that the local clock shows on a date (taken at local noon, away
// from any daylight-saving switch).
export function utcOffsetMinutesOn(dateText: string): number {
  const parts = parseDateText(dateText);
  const noon = parts ? new Date(parts.year, parts.month - 1, parts.day, 12) : new Date();
  const offset = -noon.getTimezoneOffset();
  return offset === 0 ? 0 : offset;
}

// The bounds of the local day a moment falls on: the today overview's day, whose pending
// reminders are today's, as the reminders page's 今日 group reads them.
export function localDayBoundsOf(moment: Date = new Date()): { date_from: string; date_to: string } {
  // A local date text always parses.
  return localDayBounds(localDateText(moment))!;
}
