// The settings dialog. It applies the stored theme as soon as the layout mounts it and
// on every choice. Holds the appearance (theme and language) for now; the workspace
// section and the updater come with the rest of the settings.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Moon, Palette, Sun } from 'lucide-react';
import { Modal } from '../components/Modal';
import { LANGUAGE_OPTIONS, switchLanguage, type Language } from '../i18n';
import { applyTheme, readStoredTheme, type Theme } from '../styles/theme';

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  const { i18n } = useTranslation();
  const language: Language = i18n.language === 'en' ? 'en' : 'zh-CN';

  useEffect(() => applyTheme(theme), [theme]);

  return (
    <Modal open={open} title="设置" onClose={onClose} maxWidthClassName="max-w-4xl">
      <section className="settings-surface p-5">
        <h3 className="flex items-center gap-2 text-sm font-semibold text-ink-950">
          <Palette className="h-4 w-4 text-moss-600" />
          外观
        </h3>
        <div className="mt-3 grid grid-cols-2 gap-2 sm:max-w-sm">
          {(
            [
              ['light', '浅色', Sun],
              ['dark', '深色', Moon],
            ] as const
          ).map(([value, label, Icon]) => (
            <button
              key={value}
              type="button"
              data-theme-choice={value}
              aria-pressed={theme === value}
              className={`theme-choice flex h-11 items-center justify-center gap-2 rounded-xl text-sm font-medium ${theme === value ? 'is-active' : ''}`}
              onClick={() => setTheme(value)}
            >
              <Icon className="h-4 w-4" />
              {label}
            </button>
          ))}
        </div>
        <p className="mt-5 text-sm font-medium text-ink-700">语言 / Language</p>
        <div className="mt-2 grid grid-cols-2 gap-2 sm:max-w-sm">
          {LANGUAGE_OPTIONS.map(([value, label]) => (
            <button
              key={value}
              type="button"
              aria-pressed={language === value}
              className={`theme-choice flex h-11 items-center justify-center rounded-xl text-sm font-medium ${language === value ? 'is-active' : ''}`}
              onClick={() => void switchLanguage(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </section>
    </Modal>
  );
}
