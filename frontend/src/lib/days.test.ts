import { afterAll, describe, expect, it } from 'vitest';
import { addDaysToDateText, localDateText, localDayBounds, localDayOf } from './days';

declare const process: { env: Record<string, string | undefined> };
const originalTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalTz;
});

// The back end's date filter: byte order of the texts, bounds inclusive.
const within = (text: string, bounds: { date_from: string; date_to: string }) =>
  text >= bounds.date_from && text <= bounds.date_to;

describe('one day rule in Shanghai', () => {
  it('08:00 local today is today for the filter and for the heat-map day', () => {
    process.env.TZ = 'Asia/Shanghai';
    const eight = new Date(2026, 11, 13, 8, 0, 0);
    const stored = eight.toISOString(); // 2026-12-13T00:00:00.000Z
    expect(localDateText(eight)).toBe('2026-12-13');
    expect(localDayOf(stored)).toBe('2026-12-13');
    expect(within(stored, localDayBounds('2026-12-13')!)).toBe(true);
    // 07:00 local is still the previous day in UTC, and still today here.
    const seven = new Date(2026, 11, 13, 7, 0, 0).toISOString();
    expect(seven.startsWith('2026-12-12')).toBe(true);
    expect(localDayOf(seven)).toBe('2026-12-13');
    expect(within(seven, localDayBounds('2026-12-13')!)).toBe(true);
    expect(within(seven, localDayBounds('2026-12-12')!)).toBe(false);
  });

  const cases: [string, string, boolean][] = [
    ['first moment of the day, milliseconds', '2026-12-12T16:00:00.000Z', true],
    ['first moment of the day, offset form', '2026-12-12T16:00:00+00:00', true],
    ['last second, plain', '2026-12-13T15:59:59Z', true],
    ['last second, milliseconds', '2026-12-13T15:59:59.999Z', true],
    ['last second, offset form', '2026-12-13T15:59:59+00:00', true],
    ['next day first moment', '2026-12-13T16:00:00Z', false],
    ['next day first moment, milliseconds', '2026-12-13T16:00:00.000Z', false],
    ['previous day last moment', '2026-12-12T15:59:59.999Z', false],
    ['the bare date of the day', '2026-12-13', true],
    ['the bare date of the day before', '2026-12-12', false],
  ];
  it.each(cases)('%s: %s', (_name, text, expected) => {
    process.env.TZ = 'Asia/Shanghai';
    expect(within(text, localDayBounds('2026-12-13')!)).toBe(expected);
  });

  it('sends the UTC bounds of the local day', () => {
    process.env.TZ = 'Asia/Shanghai';
    expect(localDayBounds('2024-05-01')).toEqual({ date_from: '2024-04-30T16:00:00', date_to: '2024-05-01T15:59:59Z' });
    expect(localDayBounds('2024-12-31')).toEqual({ date_from: '2024-12-30T16:00:00', date_to: '2024-12-31T15:59:59Z' });
    expect(localDayBounds('2024-02-30')).toBeNull();
    expect(localDayBounds('')).toBeNull();
  });

  it('a day of 23 hours where the clock goes forward', () => {
    process.env.TZ = 'America/New_York';
    expect(localDayBounds('2026-03-08')).toEqual({ date_from: '2026-03-08T05:00:00', date_to: '2026-03-09T03:59:59Z' });
  });
});

describe('calendar arithmetic', () => {
  const cases: [string, number, string][] = [
    ['2024-12-31', 1, '2025-01-01'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2025-03-01', -1, '2025-02-28'],
    ['2026-03-10', -365, '2025-03-10'],
  ];
  it.each(cases)('%s %+d', (from, days, expected) => {
    expect(addDaysToDateText(from, days)).toBe(expected);
  });
});
