// When a key pressed inside a form saves it, as a native dialog's default button does: Enter
// in a one-line field, Ctrl+Enter (⌘+Enter) anywhere in the form, a multi-line text
// included. Never while an input method composes (its Enter confirms the characters), never
// where the field has used the key itself (a list's choice, a chip), and never on a button,
// a select or a field that filters a list of choices, where Enter means the control's own act.

export interface EnterPress {
  key: string;
  isComposing: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
  target: {
    tagName: string;
    type?: string;
    getAttribute(name: string): string | null;
  } | null;
}

// The one-line fields whose Enter has no meaning of its own.
const ONE_LINE_TYPES = new Set([
  'text',
  'email',
  'tel',
  'url',
  'number',
  'password',
  'date',
  'datetime-local',
  'time',
  'month',
]);

export function savesOnEnter(press: EnterPress): boolean {
  if (press.key !== 'Enter' || press.isComposing || press.defaultPrevented || press.altKey) return false;
  const target = press.target;
  if (!target) return false;
  const tag = target.tagName.toUpperCase();
  const field = tag === 'INPUT' || tag === 'TEXTAREA';
  if (!field || target.getAttribute('aria-autocomplete') !== null || target.getAttribute('role') === 'combobox') {
    return false;
  }
  if (press.ctrlKey || press.metaKey) return true;
  if (press.shiftKey || tag === 'TEXTAREA') return false;
  return ONE_LINE_TYPES.has((target.type ?? 'text').toLowerCase());
}

// The keys of a keyboard event that the rule reads besides its target and composition.
export function pressKeys(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
}) {
  const { key, ctrlKey, metaKey, shiftKey, altKey, defaultPrevented } = event;
  return { key, ctrlKey, metaKey, shiftKey, altKey, defaultPrevented };
}
