// What the dialog frame and the side drawer do alike, as one table over both layers.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { Modal, MODAL_EXIT_MS } from './Modal';
import { DRAWER_EXIT_MS, SideDrawer } from './SideDrawer';

afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

interface LayerProps {
  open: boolean;
  onClose: () => void;
  onAfterEnter?: () => void;
  children: ReactNode;
}

// Each layer holds a field, a disabled button and, last in the Tab order, `last`.
const LAYERS = [
  {
    name: 'Modal',
    exitMs: MODAL_EXIT_MS,
    backdrop: '关闭背景',
    last: '保存',
    titleId: /^modal-[0-9a-z]{7}-title$/,
    Layer: ({ children, ...props }: LayerProps) => (
      <Modal {...props} title="编辑" description="说明" footer={<button type="button">保存</button>}>
        {children}
      </Modal>
    ),
  },
  {
    name: 'SideDrawer',
    exitMs: DRAWER_EXIT_MS,
    backdrop: '关闭抽屉背景',
    last: '最后',
    titleId: /^drawer-\d+-title$/,
    Layer: ({ children, ...props }: LayerProps) => (
      <SideDrawer {...props} title="编辑" description="说明">
        {children}
        <button type="button">最后</button>
      </SideDrawer>
    ),
  },
];

async function nextFrame() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });
}

const phase = () => document.querySelector('[data-phase]')?.getAttribute('data-phase') ?? null;

describe.each(LAYERS)('$name', ({ exitMs, backdrop, last, titleId, Layer }) => {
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
        <Layer
          open={open}
          onAfterEnter={onAfterEnter}
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
        >
          <input aria-label="名称" />
          <button type="button" disabled>
            不可用
          </button>
        </Layer>
      </>
    );
  }

  it('labels itself, keeps Tab inside, closes on Escape and gives the focus back after its exit', async () => {
    const onAfterEnter = vi.fn();
    render(<Harness onAfterEnter={onAfterEnter} />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    await nextFrame();
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-labelledby')).toMatch(titleId);
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('编辑');
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('说明');
    expect(onAfterEnter).toHaveBeenCalledTimes(1);

    // The focus starts on the first field, not on the close button; the close button comes
    // first in the Tab order, and the backdrop (tab index -1) and disabled buttons are skipped.
    expect(document.activeElement).toBe(screen.getByLabelText('名称'));
    const close = screen.getByLabelText('关闭');
    close.focus();
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText(last));
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(close);

    // The exit's timing on the test's own clock: a busy machine's real timers run late.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(phase()).toBe('exiting');
    act(() => {
      vi.advanceTimersByTime(exitMs - 60);
    });
    expect(phase()).toBe('exiting');
    act(() => {
      vi.advanceTimersByTime(90);
    });
    expect(phase()).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('reopened within the exit, it stays and does not announce its entry again', async () => {
    const onAfterEnter = vi.fn();
    render(<Harness onAfterEnter={onAfterEnter} />);
    fireEvent.click(screen.getByTestId('toggle'));
    await nextFrame();
    expect(onAfterEnter).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('toggle'));
    expect(phase()).toBe('exiting');
    fireEvent.click(screen.getByTestId('toggle'));
    await nextFrame();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, exitMs + 30));
    });
    expect(phase()).toBe('visible');
    expect(onAfterEnter).toHaveBeenCalledTimes(1);
  });

  it('the backdrop asks to close', async () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    fireEvent.click(screen.getByTestId('toggle'));
    await nextFrame();
    fireEvent.click(screen.getByLabelText(backdrop));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(phase()).toBe('exiting');
  });
});
