// The overlay (a card of its own over the page) and the popover keep the focus and the keys
// the way every dialog does, and take their place in the order of the layers opened.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Modal } from './Modal';
import { Overlay } from './Overlay';
import { Popover } from './Popover';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}

// The focus starts on `first`; Tab and Shift+Tab go round from `last` to `first` and back;
// Escape closes the layer and the focus goes back to `opener`.
async function expectLayerKeys(first: HTMLElement, last: HTMLElement, opener: HTMLElement) {
  expect(document.activeElement).toBe(first);
  fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
  expect(document.activeElement).toBe(last);
  fireEvent.keyDown(document, { key: 'Tab' });
  expect(document.activeElement).toBe(first);
  fireEvent.keyDown(document, { key: 'Escape' });
  await settle();
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(document.activeElement).toBe(opener);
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
    await expectLayerKeys(screen.getByText('卡片'), screen.getByText('关闭名片'), opener);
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

// The popover (a card beside what opened it, no backdrop) is a layer too, and leaves the
// focus where it is when opened by the pointer or when the user went on to something else.
function DayHarness({ byKey, withDialog = false }: { byKey: boolean; withDialog?: boolean }) {
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        日期
      </button>
      <input aria-label="别处" />
      <Popover
        open={open}
        onClose={() => setOpen(false)}
        label="2025-03-02"
        className=""
        initialFocus={byKey ? (panel) => panel.querySelector('button') : undefined}
      >
        <button type="button">查看</button>
        <button
          type="button"
          onClick={() => {
            setOpen(false);
            if (withDialog) setDialog(true);
          }}
        >
          记录
        </button>
      </Popover>
      <Modal open={dialog} title="记录互动" onClose={() => setDialog(false)}>
        <input aria-label="标题" />
      </Modal>
    </>
  );
}

async function openFrom(byKey: boolean, withDialog = false) {
  render(<DayHarness byKey={byKey} withDialog={withDialog} />);
  const opener = screen.getByText('日期');
  opener.focus();
  fireEvent.click(opener);
  await settle();
  return opener;
}

describe('Popover', () => {
  it('opened from the keyboard takes the focus, keeps Tab inside, and Escape gives it back', async () => {
    const opener = await openFrom(true);
    const dialog = screen.getByRole('dialog', { name: '2025-03-02' });
    expect(dialog.getAttribute('aria-modal')).toBeNull();
    await expectLayerKeys(screen.getByText('查看'), screen.getByText('记录'), opener);
  });

  it('opened by the pointer leaves the focus where it is', async () => {
    const opener = await openFrom(false);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(document.activeElement).toBe(opener);
  });

  it('closed while the focus went elsewhere leaves it there', async () => {
    await openFrom(false);
    const elsewhere = screen.getByLabelText('别处');
    elsewhere.focus();
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(elsewhere);
  });

  it('a dialog opened as it closes keeps the focus', async () => {
    await openFrom(true, true);
    fireEvent.click(screen.getByText('记录'));
    await settle();
    await settle();
    expect(screen.queryByRole('dialog', { name: '2025-03-02' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText('标题'));
  });
});
