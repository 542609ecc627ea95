import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { renderWithQueries } from '../../api/testQueries';
import { QuickPersonEditDialog } from './QuickPersonEditDialog';

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const PERSON = { id: 3, name: '王五', title: '工程师', phone: '138', email: '', city: '杭州', notes: '', wechat: 'ww' };

async function openOn(
  update: (payload: unknown) => unknown = () => ({ data: { id: 3 }, persistence: 'committed', warnings: [] }),
) {
  const sent: unknown[] = [];
  installFakeBridge(async (command, args) => {
    if (command === 'get_person') return PERSON;
    if (command === 'update_person') {
      sent.push((args as { payload: unknown }).payload);
      return update((args as { payload: unknown }).payload);
    }
    return null;
  });
  const handlers = { onClose: vi.fn(), onSaved: vi.fn() };
  renderWithQueries(<QuickPersonEditDialog personId={3} personName="王五" {...handlers} />);
  await screen.findByDisplayValue('工程师');
  return { sent, handlers };
}

async function save() {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
  });
}

describe('QuickPersonEditDialog', () => {
  it('starts from the person as loaded and sends the basic fields with the accounts kept', async () => {
    const { sent, handlers } = await openOn();
    fireEvent.change(screen.getByLabelText('城市'), { target: { value: '  ' } });
    await save();
    expect(sent).toEqual([
      expect.objectContaining({
        name: '王五',
        title: '工程师',
        phone: '138',
        city: null,
        wechat: 'ww',
        clear_fields: ['email', 'city', 'notes'],
      }),
    ]);
    expect(handlers.onSaved).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a blank name is refused and nothing is sent', '   ', undefined, '姓名不能为空'],
    [
      'a failed save is said in the dialog',
      '王五',
      () => {
        throw new Error('磁盘已满');
      },
      '磁盘已满',
    ],
  ])('%s', async (_name, typed, update, shown) => {
    const { sent, handlers } = await openOn(update);
    fireEvent.change(screen.getByLabelText('姓名'), { target: { value: typed } });
    await save();
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(sent.length).toBe(update ? 1 : 0);
    expect(handlers.onSaved).not.toHaveBeenCalled();
  });
});
