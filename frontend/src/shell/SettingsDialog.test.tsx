import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderWithQueries } from '../api/testQueries';
import { installFakeBridge } from '../api/testBridge';
import { SettingsDialog } from './SettingsDialog';
import { resetShellAfterEach } from './shellTesting';

resetShellAfterEach();

const STATUS = {
  configured: true,
  available: true,
  path: '/home/me/暖邻',
  workspace_id: 'w',
  device_id: 'd',
  pending_count: 0,
  last_sync_at: null,
  last_error: null,
};

type Answer = (args: Record<string, unknown>) => unknown;

function bridgeWith(answers: Record<string, Answer>) {
  return installFakeBridge(async (name: string, args: Record<string, unknown> = {}) => {
    const answer = answers[name];
    if (!answer) throw `unexpected ${name}`;
    return answer(args);
  });
}

const BASE: Record<string, Answer> = {
  get_workspace_status: () => STATUS,
  get_pending_operations: () => [],
  'plugin:app|version': () => '1.0.0',
  'plugin:resources|close': () => null,
};

describe('SettingsDialog', () => {
  it('shows the writes waiting in the outbox, not the status figure', async () => {
    bridgeWith({ ...BASE, get_pending_operations: () => [{ operation_id: 'a' }, { operation_id: 'b' }] });
    const { container } = renderWithQueries(<SettingsDialog open onClose={() => {}} />);
    expect((await screen.findByText('2')).closest('[data-vault-pending]')).toBeTruthy();
    expect(screen.getByText('/home/me/暖邻')).toBeTruthy();
    // Nothing syncs a folder written in place: no "最近同步" line waits for a time never sent.
    expect(container.ownerDocument.querySelector('[data-vault-last-sync]')).toBeNull();
    expect(screen.getByText('已连接')).toBeTruthy();
  });

  it('names each waiting write, says why a failed one failed, retries and discards it', async () => {
    let rows = [
      {
        operation_id: 'x',
        entity_type: 'person',
        action: 'update',
        name: 'X2',
        failure: { code: 'conflict', message: '待提交操作与当前 Workspace 版本冲突。' },
      },
      { operation_id: 'z', entity_type: 'tag', action: 'create', name: null, failure: null },
    ];
    const discarded: unknown[] = [];
    bridgeWith({
      ...BASE,
      get_pending_operations: () => rows,
      retry_pending_operations: () => {
        rows = rows.slice(0, 1);
        return { committed: ['z'], still_pending: [], failed: rows };
      },
      discard_pending_operation: (args) => {
        discarded.push(args.operationId);
        rows = [];
        return null;
      },
    });
    const { container } = renderWithQueries(<SettingsDialog open onClose={() => {}} />);
    const failed = await waitFor(() => {
      const row = container.ownerDocument.querySelector('[data-pending-write="x"]');
      expect(row).toBeTruthy();
      return row as HTMLElement;
    });
    expect(failed.textContent).toBe('修改人物「X2」无法写入：待提交操作与当前 Workspace 版本冲突。放弃');
    const waiting = container.ownerDocument.querySelector('[data-pending-write="z"]') as HTMLElement;
    expect(waiting.textContent).toBe('新建标签等待仓库恢复可写');
    expect(waiting.querySelector('[data-pending-discard]')).toBeNull();

    fireEvent.click(screen.getByText('重试写入'));
    expect(await screen.findByText('写入完成：成功 1 项，等待 0 项，失败 1 项。')).toBeTruthy();
    await waitFor(() => expect(container.ownerDocument.querySelector('[data-pending-write="z"]')).toBeNull());

    fireEvent.click(within(failed).getByText('放弃'));
    await screen.findByText('放弃这项更改？它不会写入仓库，也无法恢复。');
    fireEvent.click(
      [...document.querySelectorAll('[data-confirm-host] .app-modal-footer button')].find(
        (button) => button.textContent === '放弃',
      ) as HTMLElement,
    );
    expect(await screen.findByText('已放弃这项更改。')).toBeTruthy();
    expect(discarded).toEqual(['x']);
    await waitFor(() => expect(container.ownerDocument.querySelector('[data-pending-writes]')).toBeNull());
    // The question plays its exit before its root goes: waited for, or a quick next test would
    // find its dialog (and a second close button) still there.
    await waitFor(() => expect(document.querySelector('[data-confirm-host]')).toBeNull());
  });

  it("shows a plain-text rejection's own text", async () => {
    bridgeWith({
      ...BASE,
      open_workspace_in_finder: () => {
        throw '无法打开文件管理器：xdg-open 不存在。';
      },
    });
    renderWithQueries(<SettingsDialog open onClose={() => {}} />);
    await screen.findByText('/home/me/暖邻');
    fireEvent.click(screen.getByText('在文件管理器中显示'));
    expect(await screen.findByText('无法打开文件管理器：xdg-open 不存在。')).toBeTruthy();
  });

  it('downloads with progress, stays open on Escape meanwhile, and installs', async () => {
    let finishDownload: () => void = () => {};
    const { emit } = bridgeWith({
      ...BASE,
      'plugin:updater|check': () => ({
        rid: 7,
        currentVersion: '1.0.0',
        version: '1.1.0',
        date: '2026-12-20T08:00:00Z',
        body: '更快的列表',
      }),
      'plugin:updater|download': () => new Promise<null>((resolve) => (finishDownload = () => resolve(null))),
      'plugin:updater|install': () => null,
    });
    const onClose = vi.fn();
    const onBusyChange = vi.fn();
    renderWithQueries(<SettingsDialog open onClose={onClose} onBusyChange={onBusyChange} />);
    fireEvent.click(await screen.findByText('检查更新'));
    expect(await screen.findByText('发现新版本 1.1.0')).toBeTruthy();
    expect(screen.getByText('更快的列表')).toBeTruthy();
    fireEvent.click(screen.getByText('下载更新'));
    await screen.findByText('正在下载并验证签名');
    const channel = () => {
      const call = (window.__KITHWARD_SHELL__!.invoke as ReturnType<typeof vi.fn>).mock.calls.find(
        ([name]) => name === 'plugin:updater|download',
      );
      return (call?.[1] as { onEvent: string }).onEvent;
    };
    act(() => emit('updater-download', { channel: channel(), event: 'Started', data: { contentLength: 2_097_152 } }));
    act(() => emit('updater-download', { channel: channel(), event: 'Progress', data: { chunkLength: 1_048_576 } }));
    act(() => emit('updater-download', { channel: 'another', event: 'Progress', data: { chunkLength: 999 } }));
    expect(screen.getByText('1.00 MB / 2.00 MB（50%）')).toBeTruthy();
    expect(onBusyChange).toHaveBeenLastCalledWith(true);

    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByLabelText('关闭'));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => finishDownload());
    expect(await screen.findByText('下载完成，更新包签名验证通过。')).toBeTruthy();
    expect(onBusyChange).toHaveBeenLastCalledWith(false);
    fireEvent.click(screen.getByText('安装更新'));
    expect(await screen.findByText('更新已安装，重启后生效。')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it('shows the note of a failed check', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridgeWith({
      ...BASE,
      'plugin:updater|check': () => {
        throw '无法连接更新服务器';
      },
    });
    renderWithQueries(<SettingsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByText('检查更新'));
    expect(await screen.findByText('更新服务暂未启用或暂时不可用。')).toBeTruthy();
  });

  // A failure whose context names its cause is said in plain words.
  const causes: { cause: string; step: 'plugin:updater|check' | 'plugin:updater|download'; texts: string[] }[] = [
    { cause: 'offline', step: 'plugin:updater|check', texts: ['这台电脑没有连上网络，请联网后再试。'] },
    { cause: 'server_not_found', step: 'plugin:updater|check', texts: ['找不到更新服务器，请稍后再试。'] },
    { cause: 'unreachable', step: 'plugin:updater|check', texts: ['连不上更新服务器，请稍后再试。'] },
    {
      cause: 'signature',
      step: 'plugin:updater|download',
      texts: ['更新包下载或签名验证失败，请重新下载。', '更新包的签名未通过验证，已删除，请重新下载。'],
    },
  ];
  for (const c of causes) {
    it(`names the cause ${c.cause}`, async () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const failure = { code: 'internal', message: '…', retryable: false, context: { cause: c.cause } };
      bridgeWith({
        ...BASE,
        'plugin:updater|check': () => {
          if (c.step === 'plugin:updater|check') throw failure;
          return { rid: 7, currentVersion: '1.0.0', version: '1.1.0', date: null, body: null };
        },
        'plugin:updater|download': () => {
          throw failure;
        },
      });
      renderWithQueries(<SettingsDialog open onClose={() => {}} />);
      fireEvent.click(await screen.findByText('检查更新'));
      if (c.step === 'plugin:updater|download') fireEvent.click(await screen.findByText('下载更新'));
      for (const text of c.texts) expect(await screen.findByText(text)).toBeTruthy();
    });
  }
});
