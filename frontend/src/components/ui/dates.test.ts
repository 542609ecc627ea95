import { afterAll, describe, expect, it } from 'vitest';
import { daysFromNowAtNine, toIsoOrNull, toLocalInputValue, tomorrowAtNine, uniqueNumericIds } from './dates';
import { PROJECT_STATUSES, projectStatusLabel } from '../../lib/projects';

// The tests run under Node; the page's own types know no `process`.
declare const process: { env: Record<string, string | undefined> };

const originalTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalTz;
});

// Node follows a change of TZ at run time, so both zones run in one process.
const ZONES: { tz: string; cases: { name: string; run: () => unknown; expected: unknown }[] }[] = [
  {
    tz: 'Asia/Shanghai',
    cases: [
      {
        name: 'local nine o’clock to UTC',
        run: () => toIsoOrNull('2025-01-02T09:00'),
        expected: '2025-01-02T01:00:00.000Z',
      },
      {
        name: 'UTC instant to local input',
        run: () => toLocalInputValue('2025-01-02T01:00:00.000Z'),
        expected: '2025-01-02T09:00',
      },
      { name: 'crossing midnight', run: () => toLocalInputValue('2024-12-31T20:30:00Z'), expected: '2025-01-01T04:30' },
      {
        name: 'a Date value',
        run: () => toLocalInputValue(new Date(Date.UTC(2025, 5, 1, 0, 0))),
        expected: '2025-06-01T08:00',
      },
      {
        name: 'tomorrow at nine',
        run: () => tomorrowAtNine(new Date('2025-03-08T23:30:00+08:00')),
        expected: '2025-03-09T09:00',
      },
      {
        name: 'a week ahead at nine',
        run: () => daysFromNowAtNine(7, new Date('2025-12-28T10:00:00+08:00')),
        expected: '2026-01-04T09:00',
      },
    ],
  },
  {
    tz: 'America/New_York',
    cases: [
      {
        name: 'local nine o’clock to UTC, winter',
        run: () => toIsoOrNull('2025-01-02T09:00'),
        expected: '2025-01-02T14:00:00.000Z',
      },
      {
        name: 'local nine o’clock to UTC, summer',
        run: () => toIsoOrNull('2025-07-02T09:00'),
        expected: '2025-07-02T13:00:00.000Z',
      },
      {
        name: 'UTC instant to local input',
        run: () => toLocalInputValue('2025-01-02T01:00:00.000Z'),
        expected: '2025-01-01T20:00',
      },
      {
        name: 'tomorrow at nine across the spring change',
        run: () => tomorrowAtNine(new Date('2025-03-08T12:00:00-05:00')),
        expected: '2025-03-09T09:00',
      },
      {
        name: 'nine o’clock after the change is 13:00 UTC',
        run: () => toIsoOrNull(tomorrowAtNine(new Date('2025-03-08T12:00:00-05:00'))),
        expected: '2025-03-09T13:00:00.000Z',
      },
      {
        name: 'a week ahead at nine',
        run: () => daysFromNowAtNine(7, new Date('2025-10-30T22:00:00-04:00')),
        expected: '2025-11-06T09:00',
      },
    ],
  },
];

for (const zone of ZONES) {
  describe(`dates in ${zone.tz}`, () => {
    for (const c of zone.cases) {
      it(c.name, () => {
        process.env.TZ = zone.tz;
        expect(c.run()).toBe(c.expected);
      });
    }
  });
}

describe('invalid and empty values', () => {
  const cases: { name: string; run: () => unknown; expected: unknown }[] = [
    { name: 'empty text to local input', run: () => toLocalInputValue(''), expected: '' },
    { name: 'null to local input', run: () => toLocalInputValue(null), expected: '' },
    { name: 'nonsense to local input', run: () => toLocalInputValue('not a date'), expected: '' },
    { name: 'nonsense to ISO', run: () => toIsoOrNull('2025-13-45'), expected: null },
    { name: 'empty to ISO', run: () => toIsoOrNull(''), expected: null },
  ];
  for (const c of cases) it(c.name, () => expect(c.run()).toBe(c.expected));
});

describe('uniqueNumericIds', () => {
  it('keeps finite numbers once, in first-seen order', () => {
    expect(uniqueNumericIds([3, '4', 1, 3, NaN, Infinity, null, 2, 1])).toEqual([3, 1, 2]);
  });
});

describe('projectStatusLabel', () => {
  it('labels every status and passes unknown values through', () => {
    expect(PROJECT_STATUSES.map((s) => projectStatusLabel(s.value))).toEqual([
      '线索',
      '推进中',
      '暂停',
      '已赢单',
      '已失去',
      '归档',
    ]);
    expect(projectStatusLabel('won')).toBe('已赢单');
    expect(projectStatusLabel('someday')).toBe('someday');
  });
});
