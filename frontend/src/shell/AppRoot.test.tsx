import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import '../i18n';
import { AppRoot } from './AppRoot';
import { installFakeBridge, removeFakeBridge } from '../api/testBridge';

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
});
