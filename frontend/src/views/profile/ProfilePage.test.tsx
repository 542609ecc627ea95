import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { renderWithQueries } from '../../api/testQueries';
import ProfilePage from './ProfilePage';

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const OWNER = { id: 1, name: '林一', avatar: '', title: '创始人', bio: '', city: '杭州', phone: '', email: '' };

// The page over a profile; `update` answers the save (a throw is a failed save).
async function openOn(update: (payload: Record<string, unknown>) => unknown) {
  const sent: Record<string, unknown>[] = [];
  installFakeBridge(async (command, args) => {
    if (command === 'get_owner_profile') return OWNER;
    if (command === 'update_owner_profile') {
      const payload = (args as { payload: Record<string, unknown> }).payload;
      sent.push(payload);
      return { data: update(payload), persistence: 'committed', warnings: [] };
    }
    if (command === 'get_achievements') return { items: [] };
    return null;
  });
  renderWithQueries(<ProfilePage />);
  await screen.findByDisplayValue('杭州');
  return sent;
}

async function save() {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
  });
}

describe('ProfilePage', () => {
  it('sends the fields, a cleared one as empty, and shows what was saved', async () => {
    const sent = await openOn((payload) => ({ ...OWNER, ...payload, title: '合伙人' }));
    fireEvent.change(screen.getByLabelText('城市'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('身份 / 标题'), { target: { value: ' 合伙人 ' } });
    await save();
    expect(sent).toEqual([expect.objectContaining({ name: '林一', title: '合伙人', city: '', phone: null })]);
    expect(await screen.findByText('个人档案已保存。')).toBeTruthy();
    expect((screen.getByLabelText('身份 / 标题') as HTMLInputElement).value).toBe('合伙人');
  });

  it.each([
    ['a blank name is refused and nothing is sent', '  ', '名称不能为空。'],
    ['a failed save is said in the toast', '林二', '磁盘已满'],
  ])('%s', async (_name, typed, said) => {
    const sent = await openOn(() => {
      throw new Error('磁盘已满');
    });
    fireEvent.change(screen.getByLabelText('名称'), { target: { value: typed } });
    await save();
    expect(await screen.findByText(said)).toBeTruthy();
    expect(sent.length).toBe(typed.trim() ? 1 : 0);
  });
});
