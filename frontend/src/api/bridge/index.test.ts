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
  it('carry the token in a browser tab and stay plain in the window', async () => {
    const { createHttpBridge } = await import('./http');
    const { archiveFileUrl, shellFileUrl } = await import('./index');
    expect(archiveFileUrl(7)).toBe('/api/archives/7/file');
    window.__KITHWARD_SHELL__ = createHttpBridge({ baseUrl: 'http://127.0.0.1:4000/', token: 'a b' });
    expect(archiveFileUrl(7)).toBe('http://127.0.0.1:4000/api/archives/7/file?token=a%20b');
    expect(shellFileUrl('/api/x?y=1')).toBe('http://127.0.0.1:4000/api/x?y=1&token=a%20b');
    install('native');
    expect(archiveFileUrl(12)).toBe('/api/archives/12/file');
  });
});
