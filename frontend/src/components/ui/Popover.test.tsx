// The popover (a card beside what opened it, no backdrop) is a layer: it answers Escape and
// keeps Tab among its controls while it is the layer opened last, gives the focus back to
// what had it, and leaves the focus where it is when opened by the pointer or when the user
// went on to something else.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Modal } from './Modal';
import { Popover } from './Popover';

afterEach(cleanup);

async function settle() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}

function Harness({ byKey, withDialog = false }: { byKey: boolean; withDialog?: boolean }) {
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
  render(<Harness byKey={byKey} withDialog={withDialog} />);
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
    expect(document.activeElement).toBe(screen.getByText('查看'));
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('记录'));
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByText('查看'));
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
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
