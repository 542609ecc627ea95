// The date helpers of the editors: local "YYYY-MM-DDTHH:MM" texts for datetime-local
// fields and UTC ISO texts for the back end.
function parse(value: Date | string | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function toLocalInputValue(value: Date | string | null | undefined): string {
  const date = parse(value);
  if (date === null) return '';
  const shifted = new Date(date.getTime() - date.getTimezoneOffset() * 60_000);
  return shifted.toISOString().slice(0, 16);
}

export function toIsoOrNull(text: string | null | undefined): string | null {
  const date = parse(text);
  return date === null ? null : date.toISOString();
}

export function daysFromNowAtNine(days: number, now: Date = new Date()): string {
  const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 9, 0, 0, 0);
  return toLocalInputValue(date);
}

export function tomorrowAtNine(now: Date = new Date()): string {
  return daysFromNowAtNine(1, now);
}

export function uniqueNumericIds(list: readonly unknown[]): number[] {
  const seen = new Set<number>();
  for (const value of list) {
    if (typeof value === 'number' && Number.isFinite(value)) seen.add(value);
  }
  return [...seen];
}
