import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { joinTarget } from './folders';
import { WorkspaceSetup } from './WorkspaceSetup';
import { installFakeBridge } from '../../api/testBridge';
import { resetShellAfterEach } from '../shellTesting';

resetShellAfterEach();

function setup(props: Partial<Parameters<typeof WorkspaceSetup>[0]> = {}) {
  const onComplete = vi.fn();
  render(<WorkspaceSetup onComplete={onComplete} onRetry={() => {}} {...props} />);
  return { onComplete };
}

describe('joinTarget', () => {
  const cases = [
    { parent: '/tmp/', name: 'v', expected: '/tmp/v' },
    { parent: '/tmp', name: 'v', expected: '/tmp/v' },
    { parent: 'C:\\x\\', name: 'v', expected: 'C:\\x/v' },
    { parent: '/a//', name: 'v', expected: '/a//v' }, // only one separator is dropped
  ];
  for (const c of cases) it(`${c.parent} + ${c.name}`, () => expect(joinTarget(c.parent, c.name)).toBe(c.expected));
});

describe('WorkspaceSetup failures show the message, never raw JSON', () => {
  const cases: { name: string; rejection: unknown; shown: string }[] = [
    {
      name: "the back end's plain error object",
      rejection: {
        code: 'internal',
        message: '无法读取工作区清单，确认路径是否包含有效的暖邻仓库。',
        retryable: false,
      },
      shown: '无法读取工作区清单，确认路径是否包含有效的暖邻仓库。',
    },
    {
      name: "the shell's plain-text refusal",
      rejection: 'malformed call: "path" is missing',
      shown: 'malformed call: "path" is missing',
    },
    { name: 'a value with no message', rejection: 17, shown: '操作失败，请稍后重试。' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      installFakeBridge(async () => {
        throw c.rejection;
      }, 'http');
      vi.spyOn(window, 'prompt').mockReturnValue('/nowhere');
      setup();
      await act(async () => {
        fireEvent.click(screen.getByText('打开已有仓库'));
      });
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toBe(c.shown);
      expect(alert.textContent).not.toContain('未知错误');
    });
  }
});

describe('WorkspaceSetup create', () => {
  it('trims the name, shows the target and completes with the new status', async () => {
    const { bridge } = installFakeBridge(
      async () => ({
        data: { configured: true, available: true, path: '/p/新仓库' },
        persistence: 'committed',
        warnings: [],
      }),
      'http',
    );
    vi.spyOn(window, 'prompt').mockReturnValue('/p/');
    const { onComplete } = setup();
    fireEvent.click(screen.getByText('创建新仓库'));
    fireEvent.change(screen.getByTestId('vault-name'), { target: { value: '  新仓库 ' } });
    await act(async () => {
      fireEvent.click(screen.getByTestId('choose-parent'));
    });
    expect(screen.getByTestId('create-target').textContent).toBe('将创建：/p/新仓库');
    await act(async () => {
      fireEvent.click(screen.getByTestId('create'));
    });
    expect(bridge.invoke).toHaveBeenCalledWith('create_workspace', { parentPath: '/p/', name: '新仓库' });
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ available: true, path: '/p/新仓库' }));
  });

  it('outside the shell refuses to choose a folder', () => {
    setup();
    fireEvent.click(screen.getByText('创建新仓库'));
    fireEvent.click(screen.getByTestId('choose-parent'));
    expect(screen.getByRole('alert').textContent).toBe('请在暖邻桌面应用中选择保存位置。');
  });

  it('the language buttons rename only a default name and store the choice', async () => {
    setup();
    fireEvent.click(screen.getByText('创建新仓库'));
    await act(async () => {
      fireEvent.click(screen.getByText('English'));
    });
    expect((screen.getByTestId('vault-name') as HTMLInputElement).value).toBe('Kithward');
    expect(window.localStorage.getItem('kithward-language')).toBe('en');
    fireEvent.change(screen.getByTestId('vault-name'), { target: { value: '家' } });
    await act(async () => {
      fireEvent.click(screen.getByText('简体中文'));
    });
    expect((screen.getByTestId('vault-name') as HTMLInputElement).value).toBe('家');
    expect(window.localStorage.getItem('kithward-language')).toBe('zh-CN');
  });

  it('shows the unavailable workspace and the connection error with its retry', () => {
    const onRetry = vi.fn();
    render(
      <WorkspaceSetup
        unavailablePath="/gone"
        connectionError="应用需要在暖邻桌面环境中运行。"
        onComplete={() => {}}
        onRetry={onRetry}
      />,
    );
    expect(screen.getByTestId('unavailable-path').textContent).toBe('原仓库暂时不可用：/gone');
    fireEvent.click(screen.getByText('重新连接'));
    expect(onRetry).toHaveBeenCalled();
  });
});
