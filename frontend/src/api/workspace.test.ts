import { afterEach, describe, expect, it } from 'vitest';
import { createWorkspace, getWorkspaceStatus, normalizeWorkspaceStatus, previewWorkspace } from './workspace';
import { OUTSIDE_SHELL_MESSAGE } from './client';
import { installFakeBridge, removeFakeBridge } from './testBridge';

afterEach(removeFakeBridge);

describe('normalizeWorkspaceStatus', () => {
  const base = {
    configured: false,
    available: false,
    path: null,
    workspace_id: null,
    device_id: '',
    pending_count: 0,
    last_sync_at: null,
    last_error: null,
  };
  const cases: { name: string; raw: unknown; expected: Record<string, unknown> }[] = [
    {
      name: 'the back end status, without pending count and last sync',
      raw: {
        configured: true,
        available: true,
        path: '/v',
        workspace_id: 'w',
        device_id: 'd',
        entity_counts: { person: 2 },
        last_error: null,
      },
      expected: {
        ...base,
        configured: true,
        available: true,
        path: '/v',
        workspace_id: 'w',
        device_id: 'd',
        counts: { person: 2 },
      },
    },
    { name: 'a text "true" is not true', raw: { configured: 'true', available: 1 }, expected: base },
    {
      name: 'pending count as text becomes a number',
      raw: { pending_count: '3', last_sync_at: 'x' },
      expected: { ...base, pending_count: 3, last_sync_at: 'x' },
    },
    { name: 'nothing at all', raw: null, expected: base },
    {
      name: 'last error kept',
      raw: { configured: true, path: '/gone', last_error: '工作区不可访问：x' },
      expected: { ...base, configured: true, path: '/gone', last_error: '工作区不可访问：x' },
    },
  ];
  for (const c of cases) it(c.name, () => expect(normalizeWorkspaceStatus(c.raw)).toEqual(c.expected));
});

describe('workspace calls', () => {
  it('the status call fails at once outside the shell', async () => {
    await expect(getWorkspaceStatus()).rejects.toThrow(OUTSIDE_SHELL_MESSAGE);
  });

  it('creating unwraps the envelope into a status', async () => {
    const { bridge } = installFakeBridge(async () => ({
      data: { configured: true, available: true, path: '/p/v' },
      persistence: 'committed',
      warnings: [],
    }));
    await expect(createWorkspace('/p', 'v')).resolves.toMatchObject({ available: true, path: '/p/v' });
    expect(bridge.invoke).toHaveBeenCalledWith('create_workspace', { parentPath: '/p', name: 'v' });
  });

  it('a command failure arrives as the plain object the back end sent', async () => {
    const failure = {
      code: 'internal',
      message: '无法读取工作区清单，确认路径是否包含有效的暖邻仓库。',
      retryable: false,
    };
    installFakeBridge(async () => {
      throw failure;
    });
    await expect(previewWorkspace('/nothing')).rejects.toBe(failure);
  });
});
