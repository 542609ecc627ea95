import { afterEach, describe, expect, it } from 'vitest';
import { act, render } from '@testing-library/react';
import { useState } from 'react';
import i18n from './index';
import { DomTranslator } from './DomTranslator';

afterEach(async () => {
  await act(() => i18n.changeLanguage('zh-CN'));
  document.body.innerHTML = '';
});

function mount(ui: JSX.Element) {
  const root = document.createElement('div');
  root.id = 'root';
  document.body.appendChild(root);
  return render(
    <>
      <DomTranslator />
      {ui}
    </>,
    { container: root },
  );
}

let setCount: (n: number) => void = () => {};
function Counter() {
  const [count, set] = useState(12);
  setCount = set;
  return <p data-testid="count">{`${count} 位好友需要联系`}</p>;
}

describe('DomTranslator', () => {
  it('translates texts and attributes, keeps blanks, and restores every Chinese text', async () => {
    const { getByTestId } = mount(
      <div>
        <span data-testid="blank"> 相识 </span>
        <input data-testid="input" placeholder="搜索" defaultValue="相识" aria-label="清空搜索" />
        <Counter />
      </div>,
    );
    await act(() => i18n.changeLanguage('en'));
    expect(getByTestId('blank').textContent).toBe(' People ');
    const input = getByTestId('input') as HTMLInputElement;
    expect(input.getAttribute('placeholder')).toBe('Search');
    expect(input.getAttribute('aria-label')).toBe('Clear search');
    // An input's value is the user's and is never touched.
    expect(input.value).toBe('相识');
    expect(getByTestId('count').textContent).toBe('12 people need attention');

    // A new count rendered into a translated node is translated afresh.
    await act(async () => setCount(13));
    await act(() => Promise.resolve());
    expect(getByTestId('count').textContent).toBe('13 people need attention');

    await act(() => i18n.changeLanguage('zh-CN'));
    expect(getByTestId('blank').textContent).toBe(' 相识 ');
    expect(input.getAttribute('placeholder')).toBe('搜索');
    expect(getByTestId('count').textContent).toBe('13 位好友需要联系');
  });

  it('translates nodes added later and a node removed and added again', async () => {
    mount(<div data-testid="host" />);
    await act(() => i18n.changeLanguage('en'));
    const host = document.querySelector('[data-testid="host"]') as HTMLElement;
    const added = document.createElement('button');
    added.title = '关闭';
    added.textContent = '保存';
    host.appendChild(added);
    await act(() => Promise.resolve());
    expect(added.textContent).toBe('Save');
    expect(added.title).toBe('Close');

    host.removeChild(added);
    await act(() => i18n.changeLanguage('zh-CN'));
    host.appendChild(added);
    await act(() => Promise.resolve());
    expect(added.textContent).toBe('保存');
    expect(added.title).toBe('关闭');
  });

  it('leaves texts outside #root alone', async () => {
    const outside = document.createElement('p');
    outside.textContent = '相识';
    document.body.appendChild(outside);
    mount(<span>相识</span>);
    await act(() => i18n.changeLanguage('en'));
    expect(outside.textContent).toBe('相识');
  });

  it('leaves what is marked translate="no" as written, its attributes and later texts too', async () => {
    const { getByTestId } = mount(
      <ul>
        <li data-testid="name" translate="no" title="客户">
          开心
        </li>
        <li data-testid="pattern" translate="no">
          选择困难症
        </li>
        <li translate="no">
          <span data-testid="nested">正式</span>
          <span data-testid="again" translate="yes">
            保存
          </span>
        </li>
        <li data-testid="plain">开心</li>
        <li>
          <textarea data-testid="typed" placeholder="备注" defaultValue="开心" />
        </li>
        <li data-testid="host" translate="no" />
      </ul>,
    );
    await act(() => i18n.changeLanguage('en'));
    expect(getByTestId('name').textContent).toBe('开心');
    expect(getByTestId('name').getAttribute('title')).toBe('客户');
    expect(getByTestId('pattern').textContent).toBe('选择困难症');
    expect(getByTestId('nested').textContent).toBe('正式');
    expect(getByTestId('again').textContent).toBe('Save');
    expect(getByTestId('plain').textContent).toBe('Happy');
    // A text area's text is the user's; its placeholder is the interface's, also after the
    // translator's own write is observed.
    await act(() => Promise.resolve());
    expect(getByTestId('typed').getAttribute('placeholder')).toBe('Notes');
    expect((getByTestId('typed') as HTMLTextAreaElement).value).toBe('开心');

    const added = document.createElement('span');
    added.textContent = '桥梁人物';
    getByTestId('host').appendChild(added);
    await act(() => Promise.resolve());
    expect(added.textContent).toBe('桥梁人物');

    // A text translated before its element was marked gets its source back.
    const plain = getByTestId('plain');
    plain.setAttribute('translate', 'no');
    await act(() => Promise.resolve());
    expect(plain.textContent).toBe('开心');
  });
});
