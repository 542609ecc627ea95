import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ContactActions } from './ContactActions';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';

afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function clipboard() {
  const writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  return writeText;
}

const click = async (label: string) => {
  await act(async () => {
    fireEvent.click(screen.getByLabelText(label));
  });
};

describe('ContactActions', () => {
  it('draws nothing without phone, mail or accounts', () => {
    const { container } = render(<ContactActions contacts={{ phone: ' ', email: '', social_accounts: [] }} />);
    expect(container.innerHTML).toBe('');
  });

  it('orders the buttons and titles them by what they do', () => {
    render(
      <ContactActions
        contacts={{
          phone: '138 0013 8000',
          email: 'a@b.cn',
          wechat: 'wx1',
          social_accounts: [
            { platform: 'telegram', account: '@tg' },
            { platform: 'other', account: 'handle', label: '小红书' },
          ],
        }}
      />,
    );
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['电话', '邮件', 'Telegram', '小红书', '微信']);
    expect(buttons.map((b) => b.title)).toEqual([
      '通过电话联系',
      '通过邮件联系',
      '通过Telegram联系',
      '复制小红书账号',
      '复制微信账号',
    ]);
  });

  it('in the window, opens through the shell opener; a refusal copies instead', async () => {
    const writeText = clipboard();
    const { bridge } = installFakeBridge(async (_command, args) => {
      if ((args as { url?: string }).url?.startsWith('mailto:')) throw 'opening is not allowed';
      return null;
    }, 'native');
    render(
      <ContactActions
        contacts={{
          phone: '+86 138 0013 8000',
          email: 'a@b.cn',
          social_accounts: [{ platform: 'x', account: '@jack' }],
        }}
      />,
    );
    await click('通过电话联系');
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:opener|open_url', { url: 'tel:+8613800138000' });
    await click('通过X联系');
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:opener|open_url', { url: 'https://x.com/jack' });
    await click('通过邮件联系');
    expect(writeText).toHaveBeenCalledWith('a@b.cn');
    expect(screen.getByRole('status').textContent).toBe('邮件无法打开，已复制');
  });

  it('in a browser tab, the browser opens the address in a new tab', async () => {
    const { bridge } = installFakeBridge(async () => null, 'http');
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    render(<ContactActions contacts={{ social_accounts: [{ platform: 'whatsapp', account: '+86 138-0013-8000' }] }} />);
    await click('通过WhatsApp联系');
    expect(open).toHaveBeenCalledWith('https://wa.me/8613800138000', '_blank', 'noopener,noreferrer');
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('copies accounts without an address and clears the bubble after 1.8 s', async () => {
    vi.useFakeTimers();
    const writeText = clipboard();
    installFakeBridge(async () => null, 'native');
    render(
      <ContactActions
        contacts={{ wechat: 'wxid_1', social_accounts: [{ platform: 'other', account: 'javascript:alert(1)' }] }}
      />,
    );
    await click('通过其他联系');
    expect(writeText).toHaveBeenCalledWith('javascript:alert(1)');
    expect(screen.getByRole('status').textContent).toBe('其他账号已复制');
    await click('通过微信联系');
    expect(screen.getByRole('status').textContent).toBe('微信账号已复制');
    await act(async () => {
      vi.advanceTimersByTime(1799);
    });
    expect(screen.queryByRole('status')).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('keeps clicks from the surrounding row when asked', async () => {
    clipboard();
    installFakeBridge(async () => null, 'native');
    const row = vi.fn();
    render(
      <div onClick={row}>
        <ContactActions contacts={{ wechat: 'w' }} stopPropagation compact />
      </div>,
    );
    await click('通过微信联系');
    expect(row).not.toHaveBeenCalled();
  });
});
