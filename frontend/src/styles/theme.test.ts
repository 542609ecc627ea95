import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, readStoredTheme, THEME_STORAGE_KEY } from './theme';

afterEach(() => {
  window.localStorage.clear();
  vi.unstubAllGlobals();
});

function systemPrefersDark(dark: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }));
}

describe('readStoredTheme', () => {
  const cases: { name: string; stored: string | null; systemDark: boolean; expected: string }[] = [
    { name: 'stored light on a dark system', stored: 'light', systemDark: true, expected: 'light' },
    { name: 'stored dark on a light system', stored: 'dark', systemDark: false, expected: 'dark' },
    { name: 'nothing stored, dark system', stored: null, systemDark: true, expected: 'dark' },
    { name: 'nothing stored, light system', stored: null, systemDark: false, expected: 'light' },
    { name: 'garbage stored', stored: 'sepia', systemDark: false, expected: 'light' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      systemPrefersDark(c.systemDark);
      if (c.stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, c.stored);
      expect(readStoredTheme()).toBe(c.expected);
    });
  }
});

describe('applyTheme', () => {
  it('switches one class and one attribute on the root, and keeps the choice', () => {
    const root = document.createElement('html');
    applyTheme('dark', true, root);
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
    applyTheme('light', false, root);
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
  });
});
