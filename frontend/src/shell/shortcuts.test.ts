import { describe, expect, it } from 'vitest';
import { isTypingTarget, keyString, SHORTCUTS } from './shortcuts';

describe('keyString', () => {
  const cases: {
    name: string;
    event: { key: string; metaKey?: boolean; ctrlKey?: boolean; shiftKey?: boolean };
    expected: string;
    action: boolean;
  }[] = [
    { name: 'n', event: { key: 'n' }, expected: 'n', action: true },
    { name: 'N with Caps Lock acts like n', event: { key: 'N' }, expected: 'n', action: true },
    { name: 'Shift+N does nothing', event: { key: 'N', shiftKey: true }, expected: 'shift+n', action: false },
    { name: 'Cmd+N does nothing', event: { key: 'n', metaKey: true }, expected: 'mod+n', action: false },
    { name: 'Ctrl+N does nothing', event: { key: 'n', ctrlKey: true }, expected: 'mod+n', action: false },
    { name: 'Cmd+K', event: { key: 'k', metaKey: true }, expected: 'mod+k', action: true },
    {
      name: 'Ctrl+Shift+K is still mod',
      event: { key: 'K', ctrlKey: true, shiftKey: true },
      expected: 'mod+k',
      action: true,
    },
    { name: 'Escape', event: { key: 'Escape' }, expected: 'escape', action: true },
    { name: 'digit 3', event: { key: '3' }, expected: '3', action: true },
    { name: 'digit 6 is no shortcut', event: { key: '6' }, expected: '6', action: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const s = keyString({ metaKey: false, ctrlKey: false, shiftKey: false, ...c.event });
      expect(s).toBe(c.expected);
      expect(s in SHORTCUTS).toBe(c.action);
    });
  }
});

describe('isTypingTarget', () => {
  const make = (html: string) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    return host.firstElementChild;
  };
  const cases: { name: string; target: EventTarget | null; expected: boolean }[] = [
    { name: 'input', target: make('<input>'), expected: true },
    { name: 'text area', target: make('<textarea></textarea>'), expected: true },
    { name: 'select', target: make('<select></select>'), expected: true },
    { name: 'editable element', target: make('<div contenteditable="true"></div>'), expected: true },
    { name: 'button', target: make('<button></button>'), expected: false },
    { name: 'the window', target: window, expected: false },
  ];
  for (const c of cases) it(c.name, () => expect(isTypingTarget(c.target)).toBe(c.expected));
});
