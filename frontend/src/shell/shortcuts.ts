// The layout's keyboard shortcuts: the key string of an event and the table of actions.
export type ShortcutAction =
  | { kind: 'new-person' }
  | { kind: 'record-interaction' }
  | { kind: 'new-reminder' }
  | { kind: 'focus-search' }
  | { kind: 'close-dialogs' }
  | { kind: 'navigate'; index: number };

export const SHORTCUTS: Readonly<Record<string, ShortcutAction>> = {
  n: { kind: 'new-person' },
  i: { kind: 'record-interaction' },
  r: { kind: 'new-reminder' },
  'mod+k': { kind: 'focus-search' },
  escape: { kind: 'close-dialogs' },
  '1': { kind: 'navigate', index: 0 },
  '2': { kind: 'navigate', index: 1 },
  '3': { kind: 'navigate', index: 2 },
  '4': { kind: 'navigate', index: 3 },
  '5': { kind: 'navigate', index: 4 },
};

export const SHORTCUT_HINTS: readonly [string, string][] = [
  ['N', '添加相识'],
  ['I', '快速记录'],
  ['R', '新建备忘'],
  ['Ctrl+K', '搜索'],
  ['Esc', '关闭'],
  ['1-5', '切换页面'],
];

export const SHORTCUT_HINT_STORAGE_KEY = 'kithward:shortcut-hint-shown';

// "mod+" for Meta or Control, otherwise "shift+" for Shift, then the key in lower case.
export function keyString(event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey'>): string {
  const prefix = event.metaKey || event.ctrlKey ? 'mod+' : event.shiftKey ? 'shift+' : '';
  return `${prefix}${(event.key ?? '').toLowerCase()}`;
}

// Typing in a field never triggers a shortcut.
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return (
    tag === 'INPUT' ||
    tag === 'TEXTAREA' ||
    tag === 'SELECT' ||
    target.isContentEditable ||
    target.getAttribute('contenteditable') === 'true'
  );
}
