// The page's light or dark theme: one class (and one attribute) on the root element, and
// the choice kept in local storage.
import { readStored, writeStored } from '../lib/storage';

export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'kithward-theme';

// Shows the theme and keeps the choice; `store` false only shows it.
export function applyTheme(theme: Theme, store = true, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', theme === 'dark');
  root.setAttribute('data-theme', theme);
  if (store) writeStored(THEME_STORAGE_KEY, theme);
}

// The stored theme; without one, the system's preference.
export function readStoredTheme(): Theme {
  const stored = readStored(THEME_STORAGE_KEY);
  if (stored === 'light' || stored === 'dark') return stored;
  const prefersDark =
    typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  return prefersDark ? 'dark' : 'light';
}
