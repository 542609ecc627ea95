import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, renderHook, screen } from '@testing-library/react';
import { confirmAction } from './confirm';
import { showPageToast, TOAST_MS, usePageToasts, useToast } from './Toast';
import { CommandError } from '../../api/client';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('confirmAction', () => {
  const answers: { name: string; answer: () => void; expected: boolean }[] = [
    { name: 'the yes button', answer: () => fireEvent.click(screen.getByText('确认删除')), expected: true },
    { name: 'cancel', answer: () => fireEvent.click(screen.getByText('取消')), expected: false },
    { name: 'Escape', answer: () => fireEvent.keyDown(document, { key: 'Escape' }), expected: false },
    { name: 'the backdrop', answer: () => fireEvent.click(screen.getByLabelText('关闭背景')), expected: false },
  ];
  for (const c of answers) {
    it(`answered by ${c.name}`, async () => {
      let result: boolean | undefined;
      await act(async () => {
        void confirmAction({
          message: '删除档案「周报」？本地复制文件也会删除。',
          confirmLabel: '确认删除',
          danger: true,
        }).then((r) => {
          result = r;
        });
      });
      await settle();
      expect(screen.getByRole('dialog').textContent).toContain('删除档案「周报」？本地复制文件也会删除。');
      await act(async () => c.answer());
      await settle();
      expect(result).toBe(c.expected);
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 300));
      });
      expect(document.querySelector('[data-confirm-host]')).toBeNull();
    });
  }
});

describe('useToast', () => {
  it('a toast with the same text is cleared by the older timer', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToast());
    act(() => result.current.showToast('已保存。'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current.showToast('已保存。'));
    act(() => vi.advanceTimersByTime(TOAST_MS - 2000));
    expect(result.current.toast).toBeNull();
  });

  it('a toast with another text outlives the older timer', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToast());
    act(() => result.current.showToast('已保存。'));
    act(() => vi.advanceTimersByTime(2000));
    act(() =>
      result.current.showError(
        new CommandError({ code: 'validation', message: '人员姓名不能为空。', retryable: false }),
      ),
    );
    act(() => vi.advanceTimersByTime(TOAST_MS - 2000));
    expect(result.current.toast).toEqual({ message: '人员姓名不能为空。', tone: 'error' });
    act(() => vi.advanceTimersByTime(2000));
    expect(result.current.toast).toBeNull();
  });
});

describe('page toasts', () => {
  it('reach the frame that shows them while it is mounted, and not after', () => {
    const shown: [string, string][] = [];
    const { unmount } = renderHook(() => usePageToasts((message, tone) => shown.push([message, tone])));
    showPageToast('标签已删除。');
    showPageToast('删除失败。', 'error');
    unmount();
    showPageToast('无人接收');
    expect(shown).toEqual([
      ['标签已删除。', 'success'],
      ['删除失败。', 'error'],
    ]);
  });
});
