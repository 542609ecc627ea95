// The one-time card that lists the keyboard shortcuts, 2 s after the layout shows. While the
// welcome of a first start is still to come or open, the card waits for it to end: two
// overlays at once, one over the other, would each hide half of the other.
import { useEffect, useState } from 'react';
import { Command, X } from 'lucide-react';
import { readStored, writeStored } from '../lib/storage';
import { SHORTCUT_HINT_STORAGE_KEY, SHORTCUT_HINTS } from './shortcuts';

export const SHORTCUT_HINT_DELAY_MS = 2000;

export function ShortcutHint({ waiting = false }: { waiting?: boolean }) {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    if (waiting || readStored(SHORTCUT_HINT_STORAGE_KEY) !== null) return undefined;
    const timer = window.setTimeout(() => setVisible(true), SHORTCUT_HINT_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [waiting]);
  if (!visible) return null;
  const close = () => {
    writeStored(SHORTCUT_HINT_STORAGE_KEY, 'true');
    setVisible(false);
  };
  return (
    <div
      className="app-panel fixed bottom-6 left-1/2 z-40 w-[min(92vw,560px)] -translate-x-1/2 animate-slide-up p-4"
      data-testid="shortcut-hint"
    >
      <div className="flex items-center justify-between">
        <p className="flex items-center gap-2 text-sm font-semibold text-ink-950">
          <Command className="h-4 w-4 text-moss-600" />
          快捷键
        </p>
        <button type="button" aria-label="关闭" className="text-ink-400 hover:text-ink-950" onClick={close}>
          <X className="h-4 w-4" />
        </button>
      </div>
      <ul className="mt-3 grid grid-cols-3 gap-2 text-xs text-ink-600">
        {SHORTCUT_HINTS.map(([key, label]) => (
          <li key={key} className="flex items-center gap-2">
            <kbd className="rounded-md border border-paper-200 bg-paper-50 px-1.5 py-0.5 font-mono text-[11px] text-ink-700">
              {key}
            </kbd>
            {label}
          </li>
        ))}
      </ul>
    </div>
  );
}
