import { describe, expect, it } from 'vitest';
import { CommandError } from '../../api/client';
import { asError, errorText } from './errorText';

describe('errorText', () => {
  const cases: { name: string; error: unknown; fallback?: string; expected: string }[] = [
    {
      name: 'a command error shows its message',
      error: new CommandError({ code: 'validation', message: '人员姓名不能为空。', retryable: false }),
      expected: '人员姓名不能为空。',
    },
    { name: 'message trimmed', error: new Error('  已保存。 \n'), expected: '已保存。' },
    {
      name: 'a plain text rejection gives the fallback',
      error: 'command x not found',
      expected: '操作失败，请稍后重试。',
    },
    {
      name: 'a plain object gives the fallback',
      error: { code: 'internal', message: 'x', retryable: false },
      expected: '操作失败，请稍后重试。',
    },
    {
      name: 'a JSON object message gives the fallback',
      error: new Error('{"code":"internal"}'),
      expected: '操作失败，请稍后重试。',
    },
    { name: 'a JSON list message gives the fallback', error: new Error('[1,2]'), expected: '操作失败，请稍后重试。' },
    {
      name: 'a stack trace gives the fallback',
      error: new Error('Traceback (most recent call last):'),
      expected: '操作失败，请稍后重试。',
    },
    { name: 'an empty message gives the fallback', error: new Error('   '), expected: '操作失败，请稍后重试。' },
    { name: "a view's own fallback", error: null, fallback: '人物列表加载失败。', expected: '人物列表加载失败。' },
  ];
  for (const c of cases) it(c.name, () => expect(errorText(c.error, c.fallback)).toBe(c.expected));
});

describe('asError', () => {
  const cases: { name: string; failure: unknown; text: string }[] = [
    {
      name: "the back end's plain object",
      failure: { code: 'internal', message: '工作区清单格式错误。', retryable: false },
      text: '工作区清单格式错误。',
    },
    { name: "the shell's text", failure: 'malformed call: missing "path"', text: 'malformed call: missing "path"' },
    { name: 'an error', failure: new Error('boom'), text: 'boom' },
    { name: 'a number', failure: 42, text: '操作失败，请稍后重试。' },
    { name: 'an object without a message', failure: { code: 'x' }, text: '操作失败，请稍后重试。' },
  ];
  for (const c of cases) it(c.name, () => expect(errorText(asError(c.failure))).toBe(c.text));
});
