import { afterAll, describe, expect, it } from 'vitest';
import { addDaysToDateText, localDateText, localDayBounds, localDayBoundsOf, localDayOf } from './days';

declare const process: { env: Record<string, string | undefined> };
const originalTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalTz;
});

// The back end's date filter, bounds inclusive: an occurred_at with a time is compared as
// an instant, a bare date with the dates the bounds are written on.
const within = (text: string, bounds: { date_from: string; date_to: string }) => {
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) {
    return text >= bounds.date_from.slice(0, 10) && text <= bounds.date_to.slice(0, 10);
  }
  const moment = Date.parse(text);
  return moment >= Date.parse(bounds.date_from) && moment <= Date.parse(bounds.date_to);
};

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
    ['late evening written in Shanghai', '2026-12-13T23:30:00+08:00', true],
    ['next day written in Shanghai', '2026-12-14T00:00:00+08:00', false],
    ['the same evening written in New York', '2026-12-13T10:30:00-05:00', true],
    ['the bare date of the day', '2026-12-13', true],
    ['the bare date of the day before', '2026-12-12', false],
  ];
  it.each(cases)('%s: %s', (_name, text, expected) => {
    process.env.TZ = 'Asia/Shanghai';
    expect(within(text, localDayBounds('2026-12-13')!)).toBe(expected);
  });

  it('sends the first and last moment of the local day on the local clock', () => {
    process.env.TZ = 'Asia/Shanghai';
    expect(localDayBounds('2024-05-01')).toEqual({
      date_from: '2024-05-01T00:00:00.000+08:00',
      date_to: '2024-05-01T23:59:59.999+08:00',
    });
    expect(localDayBounds('2024-12-31')).toEqual({
      date_from: '2024-12-31T00:00:00.000+08:00',
      date_to: '2024-12-31T23:59:59.999+08:00',
    });
    expect(localDayBounds('2024-02-30')).toBeNull();
    expect(localDayBounds('')).toBeNull();
  });

  it('a day of 23 hours where the clock goes forward', () => {
    process.env.TZ = 'America/New_York';
    expect(localDayBounds('2026-03-08')).toEqual({
      date_from: '2026-03-08T00:00:00.000-05:00',
      date_to: '2026-03-08T23:59:59.999-04:00',
    });
  });
});

describe("the today overview's day", () => {
  // Before 08:00 in Shanghai the UTC date is still yesterday's: the day asked for is the
  // local one all the same, and it turns at local midnight.
  const cases: [string, Date, string, string][] = [
    [
      '07:30',
      new Date(Date.UTC(2026, 11, 12, 23, 30)),
      '2026-12-13T00:00:00.000+08:00',
      '2026-12-13T23:59:59.999+08:00',
    ],
    [
      '08:30',
      new Date(Date.UTC(2026, 11, 13, 0, 30)),
      '2026-12-13T00:00:00.000+08:00',
      '2026-12-13T23:59:59.999+08:00',
    ],
    [
      '23:59',
      new Date(Date.UTC(2026, 11, 13, 15, 59)),
      '2026-12-13T00:00:00.000+08:00',
      '2026-12-13T23:59:59.999+08:00',
    ],
    [
      '00:00 the next day',
      new Date(Date.UTC(2026, 11, 13, 16, 0)),
      '2026-12-14T00:00:00.000+08:00',
      '2026-12-14T23:59:59.999+08:00',
    ],
  ];
  it.each(cases)('at %s local', (_name, moment, from, to) => {
    process.env.TZ = 'Asia/Shanghai';
    expect(localDayBoundsOf(moment)).toEqual({ date_from: from, date_to: to });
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
