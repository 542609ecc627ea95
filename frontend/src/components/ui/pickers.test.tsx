import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { renderWithQueries } from '../../api/testQueries';
import { PersonPicker, PICKER_DEBOUNCE_MS } from './pickers';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';

afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

interface Pending {
  query: Record<string, unknown>;
  resolve: (value: unknown) => void;
}

function scriptedBridge() {
  const pending: Pending[] = [];
  const { bridge } = installFakeBridge(
    (_command, args) =>
      new Promise((resolve) => {
        pending.push({ query: (args as { query: Record<string, unknown> }).query, resolve });
      }),
  );
  return { bridge, pending };
}

const page = (names: string[]) => ({
  items: names.map((name, i) => ({ id: i + 1, name })),
  total: names.length,
  limit: 200,
  offset: 0,
});

describe('PersonPicker', () => {
  it('searches 180 ms after the last keystroke and drops the answer of a replaced search', async () => {
    vi.useFakeTimers();
    const { bridge, pending } = scriptedBridge();
    renderWithQueries(<PersonPicker label="人物" selectedIds={[]} onChange={() => {}} />);
    // The first (empty) search goes out after the delay, without "q".
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS);
    });
    expect(pending.map((p) => p.query)).toEqual([{ limit: 200 }]);

    const input = screen.getByPlaceholderText('搜索人物姓名、职位或组织');
    fireEvent.change(input, { target: { value: '王' } });
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS - 1);
    });
    fireEvent.change(input, { target: { value: '王 ' } });
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS - 1);
    });
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    // Sent as typed, not trimmed.
    expect(pending.map((p) => p.query)).toEqual([{ limit: 200 }, { q: '王 ', limit: 200 }]);

    // The newer answer arrives first; the older one, arriving later, is ignored.
    await act(async () => {
      pending[1].resolve(page(['王小明']));
    });
    await act(async () => {
      pending[0].resolve(page(['旧答案']));
    });
    expect(screen.getByText('王小明')).toBeTruthy();
    expect(screen.queryByText('旧答案')).toBeNull();
  });

  it('in search-only mode asks nothing until there is text, and then only 20', async () => {
    vi.useFakeTimers();
    const { pending } = scriptedBridge();
    renderWithQueries(<PersonPicker label="人物" selectedIds={[]} onChange={() => {}} searchOnly />);
    fireEvent.change(screen.getByPlaceholderText('搜索人物姓名、职位或组织'), { target: { value: '   ' } });
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS * 2);
    });
    expect(pending).toHaveLength(0);
    expect(screen.getByText('输入姓名、职位或组织后搜索人物。')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('搜索人物姓名、职位或组织'), { target: { value: '李' } });
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS);
    });
    expect(pending.map((p) => p.query)).toEqual([{ q: '李', limit: 20 }]);
  });

  it('shows its own failure text, leaves out excluded ids and chooses one', async () => {
    vi.useFakeTimers();
    const { pending } = scriptedBridge();
    const onChange = vi.fn();
    renderWithQueries(<PersonPicker label="人物" required selectedIds={[2]} excludeIds={[3]} onChange={onChange} />);
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS);
    });
    await act(async () => {
      pending[0].resolve(page(['甲', '乙', '丙']));
    });
    expect(screen.getByText('人物 *')).toBeTruthy();
    expect(screen.queryByText('丙')).toBeNull();
    expect(screen.getByLabelText('移除乙')).toBeTruthy();
    fireEvent.click(screen.getByText('甲'));
    expect(onChange).toHaveBeenCalledWith([1]);

    installFakeBridge(async () => {
      throw { code: 'workspace_unavailable', message: 'Workspace 未连接。', retryable: true };
    });
    fireEvent.change(screen.getByPlaceholderText('搜索人物姓名、职位或组织'), { target: { value: 'x' } });
    await act(async () => {
      vi.advanceTimersByTime(PICKER_DEBOUNCE_MS);
    });
    await act(async () => {});
    expect(screen.getByText('人物列表加载失败。')).toBeTruthy();
  });

  it('shows a chip for every chosen id, also one the current search does not list', async () => {
    const onChange = vi.fn();
    installFakeBridge(async (command, args) => {
      const a = args as { id?: number; query?: { q?: string } };
      if (command === 'get_person') {
        if (a.id === 7) return { id: 7, name: '远方的朋友' };
        throw { code: 'internal', message: '人物不存在。', retryable: false };
      }
      if (command === 'list_persons') {
        const all = [
          { id: 1, name: '甲' },
          { id: 2, name: '乙' },
        ];
        const items = all.filter((p) => !a.query?.q || p.name === a.query.q);
        return { items, total: items.length, limit: 20, offset: 0 };
      }
      return null;
    });
    renderWithQueries(<PersonPicker label="人物" multiple searchOnly selectedIds={[2, 7, 9]} onChange={onChange} />);
    // Search-only and no text: no list at all, yet all three choices are visible.
    expect(await screen.findByLabelText('移除远方的朋友')).toBeTruthy();
    expect(screen.getByLabelText('移除人物 #9')).toBeTruthy();
    expect(screen.getByLabelText('移除人物 #2')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('移除远方的朋友'));
    expect(onChange).toHaveBeenCalledWith([2, 9]);
    // A search that lists id 2 names its chip; the chip stays after the search changes.
    fireEvent.change(screen.getByPlaceholderText('搜索人物姓名、职位或组织'), { target: { value: '乙' } });
    expect(await screen.findByLabelText('移除乙', {}, { timeout: 2000 })).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('搜索人物姓名、职位或组织'), { target: { value: '甲' } });
    expect(await screen.findByText('甲', {}, { timeout: 2000 })).toBeTruthy();
    expect(screen.queryByText('乙', { selector: 'li span' })).toBeNull();
    expect(screen.getByLabelText('移除乙')).toBeTruthy();
  });

  // Keys pressed one after the other in the focused list of 甲 乙 丙, each with the option
  // the keyboard is on and the choice after it.
  it.each([
    { multiple: true, keys: ['ArrowDown'], active: '乙', chosen: [] },
    { multiple: true, keys: ['End', 'ArrowDown'], active: '丙', chosen: [] },
    { multiple: true, keys: ['End', 'Home', 'ArrowUp'], active: '甲', chosen: [] },
    { multiple: true, keys: ['Enter'], active: '甲', chosen: [1] },
    { multiple: true, keys: [' ', 'ArrowDown', ' '], active: '乙', chosen: [1, 2] },
    { multiple: true, keys: [' ', ' '], active: '甲', chosen: [] },
    { multiple: true, keys: ['End', 'Enter', 'ArrowUp', 'Enter', 'End', 'Enter'], active: '丙', chosen: [2] },
    { multiple: false, keys: ['Enter', 'ArrowDown', 'Enter'], active: '乙', chosen: [2] },
    { multiple: false, keys: ['ArrowDown', 'ArrowDown', ' ', ' '], active: '丙', chosen: [3] },
    { multiple: true, keys: ['a', 'Tab'], active: '甲', chosen: [] },
  ])(
    'keys $keys (multiple $multiple) end on $active with $chosen chosen',
    async ({ multiple, keys, active, chosen }) => {
      installFakeBridge(async () => page(['甲', '乙', '丙']));
      const seen: number[][] = [];
      function Chooser() {
        const [ids, setIds] = useState<number[]>([]);
        seen.push(ids);
        return <PersonPicker label="人物" multiple={multiple} selectedIds={ids} onChange={setIds} />;
      }
      renderWithQueries(<Chooser />);
      const list = await screen.findByRole('listbox', { name: '人物' }, { timeout: 2000 });
      expect(list.getAttribute('aria-multiselectable')).toBe(String(multiple));
      act(() => list.focus());
      for (const key of keys) fireEvent.keyDown(list, { key });
      const current = document.getElementById(list.getAttribute('aria-activedescendant') ?? '');
      expect(current?.getAttribute('role')).toBe('option');
      expect(current?.textContent).toContain(active);
      expect(seen[seen.length - 1]).toEqual(chosen);
      const selected = screen
        .getAllByRole('option')
        .filter((option) => option.getAttribute('aria-selected') === 'true');
      expect(selected.map((option) => option.id)).toEqual(chosen.map((id) => screen.getAllByRole('option')[id - 1].id));
    },
  );

  it('names its search field and list by its label, and the down arrow enters the list', async () => {
    installFakeBridge(async () => page(['甲', '乙']));
    renderWithQueries(<PersonPicker label="参与人" selectedIds={[2]} onChange={() => {}} />);
    const list = await screen.findByRole('listbox', { name: '参与人' }, { timeout: 2000 });
    const search = screen.getByRole('textbox', { name: '参与人' });
    search.focus();
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(list);
    // Coming in starts on the chosen option.
    expect(document.getElementById(list.getAttribute('aria-activedescendant') ?? '')?.textContent).toContain('乙');
    // The options themselves are the list's children: no wrapper in between, no button inside.
    for (const option of screen.getAllByRole('option')) {
      expect(option.parentElement).toBe(list);
      expect(option.querySelector('button, a, input')).toBeNull();
    }
  });
});
