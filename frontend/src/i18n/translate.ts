// Chinese texts to English at run time: a table lookup first, then the patterns. In Chinese
// every text stays as it is.
import i18n from 'i18next';
import { TRANSLATION_PATTERNS } from './patterns';
import { EN_TRANSLATIONS } from './translations';

// The attributes the page translates besides its text nodes, in the order they are visited.
export const TRANSLATED_ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'alt'] as const;

const table = new Map<string, string>(Object.entries(EN_TRANSLATIONS));

function isEnglish(): boolean {
  return i18n.language === 'en';
}

function capitalised(text: string): string {
  return text.length === 0 ? text : text[0].toUpperCase() + text.slice(1);
}

export function translatePattern(text: string): string {
  for (const rule of TRANSLATION_PATTERNS) {
    const match = rule.pattern.exec(text);
    if (!match) continue;
    return rule.english.replace(/\{([123])\}/g, (_, digit: string) => {
      const index = Number(digit);
      let capture = match[index] ?? '';
      if (rule.table?.includes(index)) capture = table.get(capture) ?? capture;
      if (rule.capitalise?.includes(index)) capture = capitalised(capture);
      return capture;
    });
  }
  return text;
}

export function translateText(text: string): string {
  if (!isEnglish() || text.length === 0) return text;
  return table.get(text) ?? translatePattern(text);
}
