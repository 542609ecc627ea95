import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import '../i18n';
import { newQueryClient, workspaceStatusQuery } from '../api/queries';
import { AppRoot } from './AppRoot';
import { installFakeBridge, removeFakeBridge } from '../api/testBridge';
import { emptyOverview } from '../api/recordFixtures';
import { startOpening } from './pages';

// The start page's code is fetched lazily; the test runner compiles it on its first import,
// which on a busy machine alone took longer than a test waits for the page to show.
beforeAll(async () => {
  await import('../views/today/TodayPage');
}, 120_000);

afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
  window.localStorage.clear();
  window.history.replaceState(null, '', '/');
});

function mount(client = new QueryClient()) {
  render(
    <QueryClientProvider client={client}>
      <AppRoot />
    </QueryClientProvider>,
  );
  return client;
}

const available = {
  configured: true,
  available: true,
  path: '/v/新',
  workspace_id: 'w',
  device_id: 'd',
  entity_counts: {},
  last_error: null,
};

describe('AppRoot', () => {
  it('after a workspace is created from the setup screen no data of the previous one stays', async () => {
    const { bridge } = installFakeBridge(async (command) => {
      if (command === 'get_workspace_status')
        return {
          configured: true,
          available: false,
          path: '/gone',
          device_id: 'd',
          entity_counts: {},
          last_error: '工作区不可访问：x',
        };
      if (command === 'create_workspace') return { data: available, persistence: 'committed', warnings: [] };
      return null;
    }, 'http');
    const client = new QueryClient();
    client.setQueryData(['persons', {}], { items: [{ id: 1, name: '旧仓库的人' }] });
    mount(client);
    await screen.findByTestId('workspace-setup');
    expect(screen.getByTestId('unavailable-path').textContent).toBe('原仓库暂时不可用：/gone');

    vi.spyOn(window, 'prompt').mockReturnValue('/v');
    fireEvent.click(screen.getByText('创建新仓库'));
    fireEvent.change(screen.getByTestId('vault-name'), { target: { value: '新' } });
    await act(async () => {
      fireEvent.click(screen.getByTestId('choose-parent'));
    });
    await act(async () => {
      fireEvent.click(screen.getByTestId('create'));
    });
    await screen.findByTestId('route-today');
    expect(window.location.pathname).toBe('/today');
    // The new workspace's today page asks for its own answers; none is the old one's.
    expect(client.getQueryData(['persons', {}])).toBeUndefined();
    const held = client
      .getQueryCache()
      .getAll()
      .map((query) => JSON.stringify(query.state.data ?? null));
    expect(held.filter((text) => text.includes('旧仓库的人'))).toEqual([]);
    expect(bridge.invoke).toHaveBeenCalledWith('create_workspace', { parentPath: '/v', name: '新' });
  });

  it('outside the shell the setup screen shows why and offers to reconnect', async () => {
    mount();
    const box = await screen.findByTestId('connection-error');
    expect(box.textContent).toContain('应用需要在暖邻桌面环境中运行。');
    expect(screen.getByText('重新连接')).toBeTruthy();
  });

  it('keyboard shortcuts navigate, but not while typing', async () => {
    installFakeBridge(async () => available, 'http');
    window.history.replaceState(null, '', '/graph?focus=abc&depth=2');
    mount();
    await screen.findByTestId('route-graph');
    fireEvent.keyDown(window, { key: '2' });
    await screen.findByTestId('route-persons');
    expect(window.location.pathname).toBe('/persons');
    const field = document.createElement('input');
    document.body.appendChild(field);
    fireEvent.keyDown(field, { key: '1' });
    expect(screen.getByTestId('route-persons')).toBeTruthy();
    field.remove();
    fireEvent.keyDown(window, { key: 'n' });
    expect(window.location.pathname + window.location.search).toBe('/persons?new=true');
  });

  describe('the route the window opens on is asked for beside the status', () => {
    const asked = (invoke: { mock: { calls: unknown[][] } }, command: string) =>
      invoke.mock.calls.filter(([name]) => name === command).length;

    it('with a workspace open, before the status has come, and only once', async () => {
      let answerStatus: (status: unknown) => void = () => undefined;
      const { bridge } = installFakeBridge(async (command) => {
        if (command === 'get_workspace_status') return new Promise((resolve) => (answerStatus = resolve));
        if (command === 'get_today_overview') return emptyOverview();
        if (command === 'list_persons') return { items: [], total: 0 };
        return null;
      });
      const client = newQueryClient();
      client.prefetchQuery(workspaceStatusQuery());
      startOpening('today', client);
      mount(client);
      expect(bridge.invoke.mock.calls.map(([name]) => name).slice(0, 3)).toEqual([
        'get_workspace_status',
        'get_today_overview',
        'list_persons',
      ]);
      act(() => answerStatus(available));
      // The page's code arrives first.
      await screen.findByText('欢迎使用暖邻', undefined, { timeout: 10_000 });
      expect(screen.getByTestId('route-today').querySelector('[data-stat="人脉"]')?.textContent).toBe('0');
      expect([asked(bridge.invoke, 'get_today_overview'), asked(bridge.invoke, 'list_persons')]).toEqual([1, 1]);
      // Shown again, the page asks for the overview, its largest answer, before the persons.
      bridge.invoke.mockClear();
      act(() => {
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await waitFor(() => expect(asked(bridge.invoke, 'list_persons')).toBe(1));
      expect(
        bridge.invoke.mock.calls
          .map(([name]) => name)
          .filter((name) => name === 'get_today_overview' || name === 'list_persons'),
      ).toEqual(['get_today_overview', 'list_persons']);
    });

    it('with none open, their failures are forgotten and not asked for again', async () => {
      const { bridge } = installFakeBridge(async (command) => {
        if (command === 'get_workspace_status') return { configured: false, available: false, device_id: 'd' };
        return Promise.reject({ code: 'workspace_unavailable', message: 'Workspace 未连接。', retryable: true });
      });
      const client = new QueryClient({ defaultOptions: { queries: { retry: 1, retryDelay: 20 } } });
      startOpening('today', client);
      mount(client);
      await screen.findByTestId('workspace-setup');
      // A retry would have been asked for by now.
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(
        client
          .getQueryCache()
          .getAll()
          .map((query) => query.queryKey[0]),
      ).toEqual(['workspace-status']);
      expect(asked(bridge.invoke, 'get_today_overview')).toBe(1);
      expect(screen.queryByRole('alert')).toBeNull();
    });
  });
});
