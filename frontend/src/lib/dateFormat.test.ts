import { describe, expect, it } from 'vitest';
import { localeDate, localeDateTime, prepareDateFormats } from './dateFormat';

describe('localeDate and localeDateTime give what the moment itself writes', () => {
  const moments = [new Date(2024, 4, 1, 9, 5), new Date(2024, 11, 31, 23, 59, 30), new Date(Date.UTC(1999, 0, 1))];
  const cases: { name: string; locale: string | undefined; options: Intl.DateTimeFormatOptions }[] = [
    { name: 'long date, Chinese', locale: 'zh-CN', options: { year: 'numeric', month: 'long', day: 'numeric' } },
    { name: 'long date, English', locale: 'en-US', options: { year: 'numeric', month: 'long', day: 'numeric' } },
    { name: 'two-digit month and day', locale: 'zh-CN', options: { month: '2-digit', day: '2-digit' } },
    { name: 'the browser default locale', locale: undefined, options: { month: '2-digit', day: '2-digit' } },
    { name: 'short weekday', locale: 'en-US', options: { weekday: 'short' } },
    {
      name: 'month, day, hour and minute',
      locale: 'zh-CN',
      options: { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' },
    },
    { name: 'no fields at all', locale: 'zh-CN', options: {} },
    { name: 'only time fields', locale: 'zh-CN', options: { hour: '2-digit', minute: '2-digit' } },
    { name: 'only a time zone', locale: 'en-US', options: { timeZone: 'UTC' } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      for (const moment of moments) {
        expect(localeDate(moment, c.locale, c.options)).toBe(moment.toLocaleDateString(c.locale, c.options));
        expect(localeDateTime(moment, c.locale, c.options)).toBe(moment.toLocaleString(c.locale, c.options));
        // Asked again, from the kept formatter.
        expect(localeDate(moment, c.locale, c.options)).toBe(moment.toLocaleDateString(c.locale, c.options));
      }
    });
  }
});

describe('prepareDateFormats', () => {
  it.each(['zh-CN', 'en-US'])('loads the data for %s a part per task, none of them at once', (locale) => {
    const tasks: (() => void)[] = [];
    prepareDateFormats(locale, (step) => tasks.push(step));
    let ran = 0;
    while (ran < tasks.length) {
      expect(tasks).toHaveLength(ran + 1);
      tasks[ran]();
      ran += 1;
    }
    expect(ran).toBe(5);
  });
});
