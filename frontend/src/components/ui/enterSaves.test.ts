import { describe, expect, it } from 'vitest';
import { savesOnEnter, type EnterPress } from './enterSaves';

const element = (tagName: string, type?: string, attributes: Record<string, string> = {}) => ({
  tagName,
  type,
  getAttribute: (name: string) => attributes[name] ?? null,
});
const press = (target: EnterPress['target'], extra: Partial<EnterPress> = {}): EnterPress => ({
  key: 'Enter',
  isComposing: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  defaultPrevented: false,
  target,
  ...extra,
});

describe('savesOnEnter', () => {
  it.each([
    ['Enter in the name field', press(element('INPUT', 'text')), true],
    ['Enter in an e-mail field', press(element('input', 'email')), true],
    ['Enter in a date field', press(element('INPUT', 'date')), true],
    ['Enter while the input method composes', press(element('INPUT', 'text'), { isComposing: true }), false],
    ['Enter that a field used itself', press(element('INPUT', 'text'), { defaultPrevented: true }), false],
    ['Shift+Enter in a field', press(element('INPUT', 'text'), { shiftKey: true }), false],
    ['Alt+Enter in a field', press(element('INPUT', 'text'), { altKey: true }), false],
    ['Enter in the notes', press(element('TEXTAREA')), false],
    ['Ctrl+Enter in the notes', press(element('TEXTAREA'), { ctrlKey: true }), true],
    ['Cmd+Enter in a field', press(element('INPUT', 'text'), { metaKey: true }), true],
    ['Enter on a button', press(element('BUTTON', 'button')), false],
    ['Ctrl+Enter on a button', press(element('BUTTON', 'button'), { ctrlKey: true }), false],
    ['Enter on a select', press(element('SELECT')), false],
    ['Enter on a check box', press(element('INPUT', 'checkbox')), false],
    ['Enter on a file field', press(element('INPUT', 'file')), false],
    ['Enter in a field that filters a list', press(element('INPUT', 'text', { 'aria-autocomplete': 'list' })), false],
    ['Enter in a combobox', press(element('INPUT', 'text', { role: 'combobox' })), false],
    ['another key', press(element('INPUT', 'text'), { key: 'a' }), false],
    ['no target', press(null), false],
  ] as const)('%s', (_name, event, saves) => {
    expect(savesOnEnter(event)).toBe(saves);
  });
});
