import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import type { ReactNode } from 'react';
import { Modal, MODAL_EXIT_MS } from './Modal';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Harness({ onAfterEnter, onClose }: { onAfterEnter?: () => void; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      <button type="button" data-testid="toggle" onClick={() => setOpen((o) => !o)}>
        toggle
      </button>
      <Modal
        open={open}
        title="编辑"
        description="说明"
        onAfterEnter={onAfterEnter}
        onClose={() => {
          onClose?.();
          setOpen(false);
        }}
        footer={<button type="button">保存</button>}
      >
        <input aria-label="名称" />
        <button type="button" disabled>
          不可用
        </button>
      </Modal>
    </>
  );
}

async function nextFrame() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });
}

describe('Modal', () => {
  it('keeps Tab inside, labels itself, and gives the focus back after the exit', async () => {
    render(<Harness />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    await nextFrame();
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('编辑');
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('说明');
    expect(dialog.getAttribute('aria-labelledby')).toMatch(/^modal-[0-9a-z]{7}-title$/);

    // The focus starts on the first field, not on the close button.
    const close = screen.getByLabelText('关闭');
    const save = screen.getByText('保存');
    expect(document.activeElement).toBe(screen.getByLabelText('名称'));
    // The close button comes first; the backdrop (tab index -1) and disabled buttons are skipped.
    close.focus();
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(close);

    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.getByRole('dialog').getAttribute('data-phase')).toBe('exiting');
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, MODAL_EXIT_MS + 30));
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('reopened within the exit, it stays and does not announce its entry again', async () => {
    const onAfterEnter = vi.fn();
    render(<Harness onAfterEnter={onAfterEnter} />);
    fireEvent.click(screen.getByTestId('toggle'));
    await nextFrame();
    expect(onAfterEnter).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('toggle'));
    expect(screen.getByRole('dialog').getAttribute('data-phase')).toBe('exiting');
    fireEvent.click(screen.getByTestId('toggle'));
    await nextFrame();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, MODAL_EXIT_MS + 30));
    });
    expect(screen.getByRole('dialog').getAttribute('data-phase')).toBe('visible');
    expect(onAfterEnter).toHaveBeenCalledTimes(1);
  });

  it('the backdrop asks to close', async () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    fireEvent.click(screen.getByTestId('toggle'));
    await nextFrame();
    fireEvent.click(screen.getByLabelText('关闭背景'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('Escape closes only the dialog opened last', async () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const { rerender } = render(
      <>
        <Modal open title="下面" onClose={outer} />
        <Modal open={false} title="上面" onClose={inner} />
      </>,
    );
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    rerender(
      <>
        <Modal open title="下面" onClose={outer} />
        <Modal open title="上面" onClose={inner} />
      </>,
    );
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    rerender(
      <>
        <Modal open title="下面" onClose={outer} />
        <Modal open={false} title="上面" onClose={inner} />
      </>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(outer).toHaveBeenCalledTimes(1);
    expect(inner).toHaveBeenCalledTimes(1);
  });

  // What the dialog holds → what has the focus once it opens.
  it.each<[string, ReactNode, ReactNode, string]>([
    ['a field after a button', [<button key="b">说明</button>, <input key="i" aria-label="姓名" />], null, '姓名'],
    ['a text area', <textarea aria-label="备注" />, <button>保存</button>, '备注'],
    ['a choice', <select aria-label="类型" />, null, '类型'],
    ['a list to choose from', <ul role="listbox" tabIndex={0} aria-label="人物" />, null, '人物'],
    [
      'a disabled field and a hidden one',
      [
        <input key="d" aria-label="不可用" disabled />,
        <input key="h" type="hidden" />,
        <input key="o" aria-label="可用" />,
      ],
      null,
      '可用',
    ],
    ['only buttons', <button>继续</button>, <button>保存</button>, '继续'],
    ['only a footer', <p>确定删除吗？</p>, <button>取消</button>, '取消'],
    ['nothing to use', <p>已完成。</p>, null, '关闭'],
  ])('with %s, focuses it first', async (_case, children, footer, expected) => {
    render(
      <Modal open title="对话" onClose={() => {}} footer={footer}>
        {children}
      </Modal>,
    );
    await nextFrame();
    const active = document.activeElement as HTMLElement;
    expect(active.getAttribute('aria-label') ?? active.textContent).toBe(expected);
  });
});
