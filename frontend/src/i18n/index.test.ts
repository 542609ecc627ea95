import { afterEach, describe, expect, it } from 'vitest';
import { detectLanguage, LANGUAGE_STORAGE_KEY } from './index';

afterEach(() => window.localStorage.clear());

describe('detectLanguage', () => {
  const cases: { name: string; stored: string | null; system: string; expected: string }[] = [
    { name: 'a stored English on a Chinese system', stored: 'en', system: 'zh-CN', expected: 'en' },
    { name: 'a stored Chinese on an English system', stored: 'zh-CN', system: 'en-US', expected: 'zh-CN' },
    { name: 'Traditional Chinese system', stored: null, system: 'zh-TW', expected: 'zh-CN' },
    { name: 'upper-case system tag', stored: null, system: 'ZH-hk', expected: 'zh-CN' },
    { name: 'British English system', stored: null, system: 'en-GB', expected: 'en' },
    { name: 'Japanese system', stored: null, system: 'ja', expected: 'en' },
    { name: 'another stored value is no choice', stored: 'fr', system: 'zh-CN', expected: 'zh-CN' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      if (c.stored !== null) window.localStorage.setItem(LANGUAGE_STORAGE_KEY, c.stored);
      expect(detectLanguage(c.system)).toBe(c.expected);
    });
  }
});
