// The overlay (a card of its own over the page) keeps the focus and the keys the way every
// dialog does, and takes its place in the order of the layers opened.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Modal } from './Modal';
import { Overlay } from './Overlay';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}

function Card({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Overlay
      open={open}
      onClose={onClose}
      label="名片"
      backdropLabel="关闭名片背景"
      backdropClassName=""
      className="z-[80]"
      panelClassName=""
    >
      <a href="#card">卡片</a>
      <button type="button">关闭名片</button>
    </Overlay>
  );
}

describe('Overlay', () => {
  it('takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
    function Harness() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            名片按钮
          </button>
          <Card open={open} onClose={() => setOpen(false)} />
        </>
      );
    }
    render(<Harness />);
    const opener = screen.getByText('名片按钮');
    opener.focus();
    fireEvent.click(opener);
    await settle();
    const dialog = screen.getByRole('dialog', { name: '名片' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByText('卡片'));
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('关闭名片'));
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByText('卡片'));
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('over a dialog, Escape closes the overlay only; a dialog opened over it closes first', async () => {
    const dialogClosed = vi.fn();
    const cardClosed = vi.fn();
    const qrClosed = vi.fn();
    const layers = (card: boolean, qr: boolean) => (
      <>
        <Modal open title="人物详情" onClose={dialogClosed} />
        <Card open={card} onClose={cardClosed} />
        <Modal open={qr} title="二维码" onClose={qrClosed} />
      </>
    );
    const { rerender } = render(layers(false, false));
    await settle();
    rerender(layers(true, false));
    await settle();
    rerender(layers(true, true));
    await settle();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect([qrClosed.mock.calls.length, cardClosed.mock.calls.length, dialogClosed.mock.calls.length]).toEqual([
      1, 0, 0,
    ]);
    rerender(layers(true, false));
    await settle();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect([qrClosed.mock.calls.length, cardClosed.mock.calls.length, dialogClosed.mock.calls.length]).toEqual([
      1, 1, 0,
    ]);
    rerender(layers(false, false));
    await settle();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(dialogClosed).toHaveBeenCalledTimes(1);
  });
});
