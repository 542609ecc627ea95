// Chinese texts to English at run time: a table lookup first, then the patterns. In Chinese
// every text stays as it is.
import i18n from 'i18next';
import { TRANSLATION_PATTERNS } from './patterns';
import { EN_TRANSLATIONS } from './translations';

// The attributes the page translates besides its text nodes, in the order they are visited.
export const TRANSLATED_ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'alt'] as const;

const table = new Map<string, string>(Object.entries(EN_TRANSLATIONS));

export function isEnglish(): boolean {
  return i18n.language === 'en';
}

function capitalised(text: string): string {
  return text.length === 0 ? text : text[0].toUpperCase() + text.slice(1);
}

// The English noun for a count: the singular for exactly one, the plural for every other
// count (0, 2, 1.5, 21). A count that is no number takes the plural.
export function englishPlural(count: string | number, one: string, other: string): string {
  const value = typeof count === 'number' ? count : Number(count.trim());
  return value === 1 && String(count).trim() !== '' ? one : other;
}

export function translatePattern(text: string): string {
  for (const rule of TRANSLATION_PATTERNS) {
    const match = rule.pattern.exec(text);
    if (!match) continue;
    // "{1|day|days}" is the word for the count captured as {1}.
    const counted = rule.english.replace(
      /\{([1-9])\|([^|}]*)\|([^}]*)\}/g,
      (_, digit: string, one: string, other: string) => englishPlural(match[Number(digit)] ?? '', one, other),
    );
    return counted.replace(/\{([1-9])\}/g, (_, digit: string) => {
      const index = Number(digit);
      let capture = match[index] ?? '';
      if (rule.table?.includes(index)) capture = table.get(capture) ?? capture;
      if (rule.capitalise?.includes(index)) capture = capitalised(capture);
      return capture;
    });
  }
  return text;
}

// Every row and rule has a character outside ASCII, so a text without one (a number, a
// Latin name, an address) is left as it is without trying the rules.
const ASCII_ONLY = /^[\t\n\r -~]*$/;
// Lists render the same names and counts again as they page and reload: a text's English is
// kept once worked out. The rules are fixed, so nothing kept goes stale; the memory is
// emptied when it grows past its bound rather than kept in order of use.
const KEPT_LIMIT = 20_000;
const kept = new Map<string, string>();

export function translateText(text: string): string {
  if (!isEnglish() || text.length === 0) return text;
  const row = table.get(text);
  if (row !== undefined) return row;
  if (ASCII_ONLY.test(text)) return text;
  let english = kept.get(text);
  if (english === undefined) {
    english = translatePattern(text);
    if (kept.size >= KEPT_LIMIT) kept.clear();
    kept.set(text, english);
  }
  return english;
}
