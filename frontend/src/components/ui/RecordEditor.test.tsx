import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { OrganizationEditor } from '../entities/OrganizationEditor';
import { TagEditor } from '../entities/TagEditor';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { emptyTag, organizationRead } from '../../api/recordFixtures';

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

interface Handlers {
  onClose: () => void;
  onSaved: (message: string) => void;
  onError: (message: string) => void;
}

// Each editor, with what it sends once the name is changed to "  新名  ".
const EDITORS: {
  name: string;
  render: (handlers: Handlers) => ReactElement;
  command: string;
  sent: Record<string, unknown>;
  saved: string;
  blank: string;
}[] = [
  {
    name: 'organization',
    render: (handlers) => (
      <OrganizationEditor open organization={organizationRead(4, { name: '旧名', region: '上海' })} {...handlers} />
    ),
    command: 'update_organization',
    sent: { name: '新名', type: '', industry: '', region: '上海', address: '', website: '', notes: '' },
    saved: '组织已更新。',
    blank: '组织名称不能为空。',
  },
  {
    name: 'tag',
    render: (handlers) => (
      <TagEditor open tag={{ ...emptyTag(), id: 4, name: '旧名', color: '#2563eb', description: ' ' }} {...handlers} />
    ),
    command: 'update_tag',
    sent: { name: '新名', color: '#2563eb', description: ' ' },
    saved: '标签已更新。',
    blank: '标签名称不能为空。',
  },
];

describe.each(EDITORS)('the $name editor', ({ render: show, command, sent, saved, blank }) => {
  it('sends its fields with the name trimmed, closes and reports', async () => {
    const { bridge } = installFakeBridge(async () => ({ data: { id: 4 }, persistence: 'committed', warnings: [] }));
    const handlers = { onClose: vi.fn(), onSaved: vi.fn(), onError: vi.fn() };
    render(show(handlers));
    fireEvent.change(screen.getByDisplayValue('旧名'), { target: { value: '  新名  ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '保存' }));
    });
    const call = bridge.invoke.mock.calls.find(([name]) => name === command);
    expect((call?.[1] as { payload: unknown }).payload).toEqual(sent);
    expect(handlers.onClose).toHaveBeenCalledTimes(1);
    expect(handlers.onSaved).toHaveBeenCalledWith(saved);
  });

  it('refuses a blank name and sends nothing', async () => {
    const { bridge } = installFakeBridge(async () => null);
    const handlers = { onClose: vi.fn(), onSaved: vi.fn(), onError: vi.fn() };
    render(show(handlers));
    fireEvent.change(screen.getByDisplayValue('旧名'), { target: { value: '   ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '保存' }));
    });
    expect(handlers.onError).toHaveBeenCalledWith(blank);
    expect(bridge.invoke.mock.calls.some(([name]) => name === command)).toBe(false);
  });
});
