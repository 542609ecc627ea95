// The rules of the twelve-month heat map and of the contact streak drawn from it.
import { addDaysToDateText, daysBetweenDateTexts, localDateText, utcOffsetMinutesOn } from '../../lib/days';
import { contrast, mixHex } from '../../lib/tagColor';
import type { HeatmapDatum } from '../../api/records.generated';

// A day of the heat map as the back end counts it.
export type HeatmapItem = HeatmapDatum;

export interface DayCell {
  date: string;
  day: number;
  count: number;
  level: number;
}

export interface MonthBlock {
  key: string;
  year: number;
  month: number;
  rows: DayCell[][];
  active: number;
}

export interface ClientStreak {
  current: number;
  longest: number;
}

export const HEATMAP_DAYS = 365;
const MAX_CURRENT_STREAK = 365;
const MIN_WEEK_LINES = 5;

export function heatLevel(count: number, max: number): number {
  if (count <= 0) return 0;
  const ratio = count / (max > 0 ? max : 1);
  if (ratio <= 0.15) return 1;
  if (ratio <= 0.35) return 2;
  if (ratio <= 0.6) return 3;
  return 4;
}

const blank = (): DayCell => ({ date: '', day: 0, count: 0, level: 0 });
const pad = (value: number) => String(value).padStart(2, '0');

// Seven weekday rows (Monday first) of one month; drawn as the columns of a calendar.
export function buildMonthGrid(
  year: number,
  month: number,
  counts: ReadonlyMap<string, number>,
  max: number,
): { rows: DayCell[][]; active: number } {
  const rows: DayCell[][] = Array.from({ length: 7 }, () => []);
  const firstWeekday = (new Date(Date.UTC(year, month - 1, 1)).getUTCDay() + 6) % 7;
  for (let weekday = 0; weekday < firstWeekday; weekday += 1) rows[weekday].push(blank());
  const length = new Date(Date.UTC(year, month, 0)).getUTCDate();
  let active = 0;
  for (let day = 1; day <= length; day += 1) {
    const date = `${String(year).padStart(4, '0')}-${pad(month)}-${pad(day)}`;
    const count = counts.get(date) ?? 0;
    if (count > 0) active += 1;
    const weekday = (firstWeekday + day - 1) % 7;
    rows[weekday].push({ date, day, count, level: heatLevel(count, max) });
  }
  const width = Math.max(MIN_WEEK_LINES, ...rows.map((row) => row.length));
  for (const row of rows) while (row.length < width) row.push(blank());
  return { rows, active };
}

export interface HeatmapSummary {
  counts: Map<string, number>;
  max: number;
  total: number;
  daysWithRecords: number;
}

export function summarizeHeatmap(items: readonly HeatmapItem[]): HeatmapSummary {
  const counts = new Map<string, number>();
  let max = 1;
  let total = 0;
  let daysWithRecords = 0;
  for (const item of items) {
    counts.set(item.date, item.count);
    max = Math.max(max, item.count);
    total += item.count;
    if (item.count > 0) daysWithRecords += 1;
  }
  return { counts, max, total, daysWithRecords };
}

// The twelve months up to the current local month, oldest first.
export function heatmapMonths(items: readonly HeatmapItem[], now: Date = new Date()): MonthBlock[] {
  const { counts, max } = summarizeHeatmap(items);
  const blocks: MonthBlock[] = [];
  for (let back = 11; back >= 0; back -= 1) {
    const first = new Date(now.getFullYear(), now.getMonth() - back, 1);
    const year = first.getFullYear();
    const month = first.getMonth() + 1;
    const { rows, active } = buildMonthGrid(year, month, counts, max);
    blocks.push({ key: `${year}-${month}`, year, month, rows, active });
  }
  return blocks;
}

// The day a key moves the keyboard to in the heat map, whose months are drawn seven days to
// a line: the side arrows step a day, the up and down arrows a week, Home and End go to the
// first and the last day shown; a move stops at those ends. `null`: the key moves nothing.
export function heatmapKeyTarget(key: string, date: string, first: string, last: string): string | null {
  let next: string;
  if (key === 'Home') next = first;
  else if (key === 'End') next = last;
  else {
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: 7, ArrowUp: -7 }[key];
    if (step === undefined) return null;
    next = addDaysToDateText(date, step);
  }
  if (next < first) return first;
  if (next > last) return last;
  return next;
}

export function monthLabel(year: number, month: number, language: 'zh-CN' | 'en', currentYear: number): string {
  if (language === 'en') {
    const name = new Date(Date.UTC(year, month - 1, 1)).toLocaleString('en', { month: 'short', timeZone: 'UTC' });
    return year === currentYear ? name : `${name} ${year}`;
  }
  return year === currentYear ? `${month}月` : `${year}/${month}月`;
}

// The current run of days with a contact, ending today (local calendar), and the longest
// run among the active days. Null when no day of the items is active.
export function computeStreak(items: readonly HeatmapItem[], today: string = localDateText()): ClientStreak | null {
  const active = new Set<string>();
  for (const item of items) if (item.count > 0) active.add(item.date);
  if (active.size === 0) return null;
  let current = 0;
  let day = today;
  while (active.has(day) && current < MAX_CURRENT_STREAK) {
    current += 1;
    day = addDaysToDateText(day, -1);
  }
  const sorted = [...active].sort();
  let run = 1;
  let best = 1;
  for (let i = 1; i < sorted.length; i += 1) {
    if (daysBetweenDateTexts(sorted[i - 1], sorted[i]) === 1) {
      run += 1;
      best = Math.max(best, run);
    } else {
      run = 1;
    }
  }
  return { current, longest: best };
}

// The UTC offsets the local clock shows over the window: one in most places, two where
// the clock changes for summer. The heat map is asked once per offset and each day takes
// its count from the answer made with that day's own offset.
export function windowOffsets(
  today: string,
  days: number = HEATMAP_DAYS,
): { offsets: number[]; byDate: Map<string, number> } {
  const dates: string[] = [];
  for (let back = days - 1; back >= 0; back -= 1) dates.push(addDaysToDateText(today, -back));
  // The clock changes at most twice a year: when the first day, the last and the first of
  // every month in between agree, every day has that offset.
  const probes = dates.filter((date, index) => index === 0 || index === dates.length - 1 || date.endsWith('-01'));
  const probed = new Set(probes.map(utcOffsetMinutesOn));
  const single = probed.size === 1 ? [...probed][0] : null;
  const byDate = new Map<string, number>();
  const offsets: number[] = [];
  for (const date of dates) {
    const offset = single ?? utcOffsetMinutesOn(date);
    byDate.set(date, offset);
    if (!offsets.includes(offset)) offsets.push(offset);
  }
  return { offsets, byDate };
}

export function mergeOffsetAnswers(
  byDate: ReadonlyMap<string, number>,
  answers: ReadonlyMap<number, readonly HeatmapItem[]>,
): HeatmapItem[] {
  const counted = new Map<number, Map<string, number>>();
  for (const [offset, items] of answers) counted.set(offset, new Map(items.map((item) => [item.date, item.count])));
  const merged: HeatmapItem[] = [];
  for (const [date, offset] of byDate) merged.push({ date, count: counted.get(offset)?.get(date) ?? 0 });
  return merged;
}

// The day cells' fills as the theme draws them (styles/today.css): an empty day on the muted
// surface, then the accent mixed into the muted surface at a growing share per level.
export const HEATMAP_FILLS = {
  light: { accent: '#059669', muted: '#f0ece4', empty: '#f0ece4' },
  dark: { accent: '#20d98a', muted: '#151a20', empty: '#282e34' },
} as const;
const LEVEL_SHARES = [0, 0.24, 0.45, 0.68, 1];
// The two inks a day number may take in each theme.
const DAY_INKS = { light: ['#374151', '#111827'], dark: ['#f8fafc', '#0b0f13'] } as const;

export function heatmapFill(level: number, theme: 'light' | 'dark'): string {
  const fills = HEATMAP_FILLS[theme];
  if (level <= 0) return fills.empty;
  return mixHex(fills.muted, fills.accent, LEVEL_SHARES[Math.min(level, 4)]);
}

// A day number's ink: of the theme's two, the one that reads best on the day's fill (a light
// ink on the dark theme's bright high levels would fall to 2:1, white on the light theme's
// middle levels to 2:1).
export function heatmapDayInk(level: number, theme: 'light' | 'dark'): string {
  const fill = heatmapFill(level, theme);
  const [first, second] = DAY_INKS[theme];
  return contrast(first, fill) >= contrast(second, fill) ? first : second;
}
