import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isDesktopShell, pickFolder, SHELL_UNAVAILABLE } from './index';
import type { ShellBridge } from './bridge';

function install(kind: ShellBridge['kind'], invokeImpl: ShellBridge['invoke'] = async () => null) {
  const bridge: ShellBridge = { kind, invoke: vi.fn(invokeImpl), listen: vi.fn() };
  window.__KITHWARD_SHELL__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__KITHWARD_SHELL__;
  vi.restoreAllMocks();
});

describe('outside the shell', () => {
  it('isDesktopShell is false and invoke fails at once', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('get_workspace_status')).rejects.toThrow(SHELL_UNAVAILABLE);
  });
});

describe('invoke', () => {
  it('passes name and arguments through and rejects with the value as received', async () => {
    const error = { code: 'internal', message: 'x', retryable: false };
    const bridge = install('http', async () => {
      throw error;
    });
    await expect(invoke('preview_workspace', { path: '/p' })).rejects.toBe(error);
    expect(bridge.invoke).toHaveBeenCalledWith('preview_workspace', { path: '/p' });
  });
});

describe('pickFolder', () => {
  const cases: { name: string; answer: string | null; expected: string | null }[] = [
    { name: 'a path', answer: '/tmp/vaults', expected: '/tmp/vaults' },
    { name: 'blanks around the path', answer: '  /tmp/a  ', expected: '/tmp/a' },
    { name: 'cancelled', answer: null, expected: null },
    { name: 'empty answer', answer: '   ', expected: null },
  ];
  for (const c of cases) {
    it(`browser mode asks with window.prompt: ${c.name}`, async () => {
      const bridge = install('http');
      const prompt = vi.spyOn(window, 'prompt').mockReturnValue(c.answer);
      await expect(pickFolder('选择位置')).resolves.toBe(c.expected);
      expect(prompt).toHaveBeenCalledWith('选择位置');
      expect(bridge.invoke).not.toHaveBeenCalled();
    });
  }

  it('a native shell opens its folder dialog', async () => {
    const bridge = install('native', async () => '/chosen');
    await expect(pickFolder('t')).resolves.toBe('/chosen');
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: 't' },
    });
  });
});

describe('file addresses', () => {
  it('carry a grant for the one file in a browser tab, never the token, and stay plain in the window', async () => {
    const { createHttpBridge } = await import('./http');
    const { archiveFileAddress, fileAddress } = await import('../files');
    expect(archiveFileAddress(7)).toBe('/api/archives/7/file');
    const asked: { url: string; init: RequestInit }[] = [];
    const fetch = async (url: string, init: RequestInit) => {
      asked.push({ url, init });
      return new Response(JSON.stringify({ grant: 'g 1', expires_in: 120 }), { status: 200 });
    };
    window.__KITHWARD_SHELL__ = createHttpBridge({ baseUrl: 'http://127.0.0.1:4000/', token: 'a b', fetch });
    await expect(archiveFileAddress(7)).resolves.toBe('http://127.0.0.1:4000/api/archives/7/file?grant=g%201');
    expect(asked).toHaveLength(1);
    expect(asked[0].url).toBe('http://127.0.0.1:4000/__shell/file-grant');
    expect(asked[0].init.headers).toMatchObject({ 'X-Kithward-Token': 'a b' });
    expect(JSON.parse(String(asked[0].init.body))).toEqual({ path: '/api/archives/7/file' });

    const refusing = async () => new Response('a file grant needs the path of a file route', { status: 400 });
    window.__KITHWARD_SHELL__ = createHttpBridge({ baseUrl: 'http://127.0.0.1:4000', token: 't', fetch: refusing });
    await expect(fileAddress('/api/x')).rejects.toThrow('文件无法打开：a file grant needs the path of a file route');
    install('native');
    expect(archiveFileAddress(12)).toBe('/api/archives/12/file');
  });
});
