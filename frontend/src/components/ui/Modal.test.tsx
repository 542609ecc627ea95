import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { Modal } from './Modal';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function nextFrame() {
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });
}

describe('Modal', () => {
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
