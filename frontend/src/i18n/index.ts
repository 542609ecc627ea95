// The interface language: Chinese first, English on choice. The choice is kept in local
// storage; with none, the web view's own language decides. Views render Chinese; the
// DomTranslator rewrites the page into English (./translate), and the few texts with
// placeholders come from t() with the Chinese text as their key.
import i18n from 'i18next';
import { initReactI18next, useTranslation } from 'react-i18next';
import { readStored, writeStored } from '../lib/storage';
import { EN_TRANSLATIONS } from './translations';

export type Language = 'zh-CN' | 'en';

// The two choices as the language buttons show them: each language by its own name, in every
// language (a reader who switched by mistake looks for the name they can read).
export const LANGUAGE_OPTIONS: readonly (readonly [Language, string])[] = [
  ['zh-CN', '简体中文'],
  ['en', 'English'],
];

export const LANGUAGE_STORAGE_KEY = 'kithward-language';

function storedLanguage(): Language | null {
  const value = readStored(LANGUAGE_STORAGE_KEY);
  return value === 'zh-CN' || value === 'en' ? value : null;
}

// The stored choice, else Chinese for any Chinese system language, else English.
export function detectLanguage(
  systemLanguage: string = typeof navigator === 'undefined' ? '' : navigator.language,
): Language {
  const stored = storedLanguage();
  if (stored) return stored;
  return (systemLanguage ?? '').toLowerCase().startsWith('zh') ? 'zh-CN' : 'en';
}

export function productName(language: Language): string {
  return language === 'en' ? 'Kithward' : '暖邻';
}

function applyToDocument(language: Language) {
  document.documentElement.lang = language;
  document.title = productName(language);
}

export function currentLanguage(): Language {
  return i18n.language === 'en' ? 'en' : 'zh-CN';
}

export function uiLocale(): 'en-US' | 'zh-CN' {
  return currentLanguage() === 'en' ? 'en-US' : 'zh-CN';
}

// The language and the locale for a component that formats with them: it renders again when
// the language changes, so that a date or a month name follows a switch without a reload.
export function useLanguage(): Language {
  const { i18n: instance } = useTranslation();
  return instance.language === 'en' ? 'en' : 'zh-CN';
}

export function useUiLocale(): 'en-US' | 'zh-CN' {
  return useLanguage() === 'en' ? 'en-US' : 'zh-CN';
}

// Switches the language and stores it; a failure of the switch itself is ignored.
export async function switchLanguage(language: Language): Promise<void> {
  try {
    await i18n.changeLanguage(language);
  } catch {
    // The stored choice still takes effect at the next start.
  }
  writeStored(LANGUAGE_STORAGE_KEY, language);
}

void i18n.use(initReactI18next).init({
  lng: detectLanguage(),
  fallbackLng: 'zh-CN',
  interpolation: { escapeValue: false },
  keySeparator: false,
  nsSeparator: false,
  resources: { 'zh-CN': { translation: {} }, en: { translation: EN_TRANSLATIONS } },
});

i18n.on('languageChanged', (language) => {
  const chosen: Language = language === 'en' ? 'en' : 'zh-CN';
  writeStored(LANGUAGE_STORAGE_KEY, chosen);
  applyToDocument(chosen);
});
applyToDocument(currentLanguage());

export default i18n;
