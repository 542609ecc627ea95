import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { renderWithQueries } from '../../api/testQueries';
import { InteractionDialog } from './InteractionDialog';
import { ReminderDialog } from './ReminderDialog';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { reminderItem } from '../../api/recordFixtures';
import { wangWuFollowUp } from './activityFixtures';

afterEach(async () => {
  cleanup();
  removeFakeBridge();
  // An answered question takes its own root down after the exit animation.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 300));
  });
});

const persons = { items: [{ id: 3, name: '王五' }], total: 1, limit: 200, offset: 0 };

function backend(onWrite: (command: string, args: Record<string, unknown>) => unknown) {
  return installFakeBridge(async (command, args) => {
    if (command.startsWith('list_'))
      return command === 'list_persons' ? persons : { items: [], total: 0, limit: 200, offset: 0 };
    if (command === 'get_person') return { id: 3, name: '王五' };
    return onWrite(command, args as Record<string, unknown>);
  });
}

const envelope = (data: unknown) => ({ data, persistence: 'committed', warnings: [] });

describe('InteractionDialog', () => {
  it('records a contact with the preselected person and reports it', async () => {
    const { bridge } = backend((command) => (command === 'create_interaction' ? envelope({ id: 11 }) : null));
    const onSuccess = vi.fn();
    renderWithQueries(<InteractionDialog open initialPersonIds={[3, 3]} onClose={() => {}} onSuccess={onSuccess} />);
    expect(await screen.findByLabelText('移除王五')).toBeTruthy();
    fireEvent.change(screen.getByDisplayValue('微信'), { target: { value: '电话' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '记录联系' }));
    });
    const call = bridge.invoke.mock.calls.find(([command]) => command === 'create_interaction');
    const payload = (call?.[1] as { payload: Record<string, unknown> }).payload;
    expect(payload).toMatchObject({ title: '与所选人物的联系', interaction_type: '电话', person_ids: [3], mood: null });
    expect(onSuccess).toHaveBeenCalledWith({ id: 11 }, '已记录联系', 'success');
    expect(bridge.invoke.mock.calls.some(([command]) => command === 'create_reminder')).toBe(false);
  });

  it('makes the reminder that 下次提醒我 asks for, and says so only when it was made', async () => {
    const cases = [
      { name: 'made', fails: false, message: '已记录联系，并创建提醒', tone: 'success' },
      { name: 'failed', fails: true, message: '已记录联系，但提醒创建失败：Workspace 未连接。', tone: 'warning' },
    ];
    for (const c of cases) {
      const { bridge } = backend((command) => {
        if (command === 'create_interaction') return envelope({ id: 11, persons: [{ id: 3, name: '王五' }] });
        if (command === 'create_reminder' && c.fails)
          throw { code: 'workspace_unavailable', message: 'Workspace 未连接。', retryable: true };
        return envelope({ id: 12 });
      });
      const onSuccess = vi.fn();
      const onError = vi.fn();
      renderWithQueries(
        <InteractionDialog open initialPersonIds={[3]} onClose={() => {}} onSuccess={onSuccess} onError={onError} />,
      );
      await screen.findByLabelText('移除王五');
      fireEvent.change(screen.getByLabelText('下次提醒我'), { target: { value: '2099-05-01T09:30' } });
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: '记录联系' }));
      });
      const call = bridge.invoke.mock.calls.find(([command]) => command === 'create_reminder');
      expect((call?.[1] as { payload: unknown }).payload, c.name).toEqual(
        wangWuFollowUp(new Date(2099, 4, 1, 9, 30).toISOString()),
      );
      expect(onSuccess, c.name).toHaveBeenCalledWith(expect.objectContaining({ id: 11 }), c.message, c.tone);
      expect(onError, c.name).not.toHaveBeenCalled();
      cleanup();
      removeFakeBridge();
    }
  });

  it('shows a check failure and a command failure in the dialog and keeps the input', async () => {
    backend(() => {
      throw { code: 'workspace_unavailable', message: 'Workspace 未连接。', retryable: true };
    });
    const onError = vi.fn();
    renderWithQueries(<InteractionDialog open onClose={() => {}} onSuccess={() => {}} onError={onError} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '记录联系' }));
    });
    expect(screen.getByRole('alert').textContent).toBe('请至少选择一个联系对象。');
    fireEvent.click(await screen.findByText('王五'));
    fireEvent.change(screen.getByPlaceholderText('例如：微信聊了近况，约了下周一起吃饭'), {
      target: { value: '近况' },
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '记录联系' }));
    });
    expect(screen.getByRole('alert').textContent).toBe('Workspace 未连接。');
    expect(onError).toHaveBeenCalledWith('Workspace 未连接。');
    expect(screen.getByDisplayValue('近况')).toBeTruthy();
  });

  it('asks before closing with unsaved input, and not when nothing changed', async () => {
    backend(() => null);
    const onClose = vi.fn();
    const { rerender } = renderWithQueries(
      <InteractionDialog open initialPersonIds={[3]} onClose={onClose} onSuccess={() => {}} />,
    );
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));

    // A caller passing an equal list anew does not reset the typed text.
    fireEvent.change(screen.getByPlaceholderText('例如：微信聊了近况，约了下周一起吃饭'), {
      target: { value: '聊了' },
    });
    rerender(<InteractionDialog open initialPersonIds={[3]} onClose={onClose} onSuccess={() => {}} />);
    expect(screen.getByDisplayValue('聊了')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(await screen.findByText('联系记录尚未保存，确定关闭？')).toBeTruthy();
    const cancels = screen.getAllByRole('button', { name: '取消' });
    fireEvent.click(cancels[cancels.length - 1]);
    await waitFor(() => expect(screen.queryByText('联系记录尚未保存，确定关闭？')).toBeNull(), { timeout: 1000 });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await screen.findByText('联系记录尚未保存，确定关闭？');
    const yes = [...document.querySelectorAll('[data-confirm-host] .app-modal-footer button')].find(
      (button) => button.textContent === '关闭',
    ) as HTMLElement;
    fireEvent.click(yes);
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
    // The question's root goes after its exit: waited for, so that no timer of it outlives
    // the test's document.
    await waitFor(() => expect(document.querySelector('[data-confirm-host]')).toBeNull());
  });
});

describe('ReminderDialog', () => {
  it('proposes the hint and the person, and keeps a completed status when editing', async () => {
    const { bridge } = backend((command) => (command.endsWith('_reminder') ? envelope({ id: 5 }) : null));
    const onSuccess = vi.fn();
    const { rerender } = renderWithQueries(
      <ReminderDialog open initialPersonId={3} titleHint="联系：王五" onClose={() => {}} onSuccess={onSuccess} />,
    );
    expect(screen.getByDisplayValue('联系：王五')).toBeTruthy();
    expect(await screen.findByLabelText('移除王五')).toBeTruthy();
    expect(screen.getByText('立即联系')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '创建提醒' }));
    });
    expect(onSuccess).toHaveBeenLastCalledWith({ id: 5 }, '已创建提醒');

    const record = reminderItem(9, 3, {
      title: '生日',
      reminder_type: '生日提醒',
      due_at: '2030-01-01T01:00:00.000Z',
      status: 'completed',
    });
    rerender(<ReminderDialog open reminder={record} onClose={() => {}} onSuccess={onSuccess} />);
    expect(screen.getByDisplayValue('生日')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '保存提醒' }));
    });
    const call = bridge.invoke.mock.calls.find(([command]) => command === 'update_reminder');
    expect(call?.[1]).toMatchObject({
      id: 9,
      payload: { status: 'completed', person_id: 3, reminder_type: '生日提醒' },
    });
    expect(onSuccess).toHaveBeenLastCalledWith({ id: 5 }, '已更新提醒');
  });
});
