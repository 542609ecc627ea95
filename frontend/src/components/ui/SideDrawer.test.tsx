import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { DRAWER_EXIT_MS, EmbeddedDrawerSection, SideDrawer } from './SideDrawer';
import { Modal } from './Modal';

afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

async function nextFrame() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });
}

async function wait(ms: number) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

function Harness({ withDialog = false }: { withDialog?: boolean }) {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      <SideDrawer open={open} title="组织详情" description="组织关系工作台" onClose={() => setOpen(false)}>
        <input aria-label="名称" />
        <button type="button" disabled>
          不可用
        </button>
        <button type="button" onClick={() => setInner(true)}>
          最后
        </button>
        {withDialog ? <Modal open={inner} title="内层" onClose={() => setInner(false)} /> : null}
      </SideDrawer>
    </>
  );
}

describe('SideDrawer', () => {
  it('leaves Escape to a dialog opened from it', async () => {
    render(<Harness withDialog />);
    fireEvent.click(screen.getByText('opener'));
    await nextFrame();
    fireEvent.click(screen.getByText('最后'));
    await nextFrame();
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    fireEvent.keyDown(document, { key: 'Escape' });
    await wait(DRAWER_EXIT_MS + 50);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(document.querySelector('.side-drawer')?.getAttribute('data-phase')).toBe('visible');
  });

  it('opened above a dialog, Escape closes the drawer and leaves the dialog', async () => {
    const dialogClosed = vi.fn();
    function OverDialog() {
      const [drawer, setDrawer] = useState(false);
      return (
        <Modal open title="人物详情" onClose={dialogClosed}>
          <button type="button" onClick={() => setDrawer(true)}>
            打开组织
          </button>
          <SideDrawer open={drawer} title="组织详情" onClose={() => setDrawer(false)}>
            <input aria-label="抽屉输入" />
          </SideDrawer>
        </Modal>
      );
    }
    render(<OverDialog />);
    await nextFrame();
    fireEvent.click(screen.getByText('打开组织'));
    await nextFrame();
    screen.getByLabelText('抽屉输入').focus();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('.side-drawer')?.getAttribute('data-phase')).toBe('exiting');
    expect(dialogClosed).not.toHaveBeenCalled();
  });

  it('embedded: 收起 closes the section and nothing remains', () => {
    function Embedded() {
      const [open, setOpen] = useState(true);
      return (
        <EmbeddedDrawerSection open={open} title="标签详情" onClose={() => setOpen(false)}>
          <p>内容</p>
        </EmbeddedDrawerSection>
      );
    }
    const { container } = render(<Embedded />);
    expect(screen.getByText('内容')).toBeTruthy();
    fireEvent.click(screen.getByText('收起'));
    expect(container.innerHTML).toBe('');
  });
});
