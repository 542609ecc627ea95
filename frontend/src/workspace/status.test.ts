import { describe, expect, it } from 'vitest';
import { errorText, joinTarget, normalizeWorkspaceStatus } from './status';

describe('normalizeWorkspaceStatus', () => {
  it('keeps only exact booleans and fills absent values', () => {
    expect(normalizeWorkspaceStatus({ configured: 'true', entity_counts: { person: 2, tag: 'x' } })).toEqual({
      configured: false,
      available: false,
      path: null,
      workspace_id: null,
      device_id: '',
      last_error: null,
      counts: { person: 2 },
    });
  });
});

describe('errorText', () => {
  const cases: { name: string; error: unknown; expected: string }[] = [
    { name: 'command error object', error: { code: 'internal', message: '工作区清单格式错误。', retryable: false }, expected: '工作区清单格式错误。' },
    { name: 'text', error: 'command x not found', expected: 'command x not found' },
    { name: 'Error', error: new Error('boom'), expected: 'boom' },
    { name: 'other value', error: 42, expected: '未知错误类型：42' },
  ];
  for (const c of cases) it(c.name, () => expect(errorText(c.error)).toBe(c.expected));
});

describe('joinTarget', () => {
  it('drops one trailing separator of the parent', () => {
    expect(joinTarget('/tmp/', 'v')).toBe('/tmp/v');
    expect(joinTarget('C:\\x\\', 'v')).toBe('C:\\x/v');
  });
});
