import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  apiRequest,
  callCommand,
  CommandError,
  onCommandAnswered,
  OUTSIDE_SHELL_MESSAGE,
  pathArguments,
  requestCommand,
  resolveCommandName,
  unwrapMutationResult,
} from './client';
import * as api from './index';
import { installFakeBridge, removeFakeBridge } from './testBridge';

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('resolveCommandName', () => {
  const cases: { path: string; method: string; expected: string | null }[] = [
    { path: '/api/persons', method: 'POST', expected: 'create_person' },
    { path: '/api/persons', method: 'GET', expected: 'list_persons' },
    { path: '/api/persons', method: 'DELETE', expected: null },
    { path: '/api/persons/42', method: 'PUT', expected: 'update_person' },
    { path: '/api/persons/42', method: 'DELETE', expected: 'delete_person' },
    { path: '/api/persons/42', method: 'GET', expected: 'get_person' },
    { path: '/api/persons/batch', method: 'POST', expected: 'batch_update_persons' },
    { path: '/api/reminders/12/snooze', method: 'POST', expected: 'snooze_reminder' },
    { path: '/api/archives/7/parse', method: 'POST', expected: 'parse_archive' },
    { path: '/api/persons/3/profile', method: 'GET', expected: 'get_person_profile' },
    { path: '/api/graph/ego?node_id=a&depth=', method: 'GET', expected: 'get_ego_graph' },
    { path: '/api/gamification/streak', method: 'POST', expected: 'tick_streak' },
    { path: '/api/profile/owner', method: 'PUT', expected: 'update_owner_profile' },
    { path: '/api/reminders/today', method: 'GET', expected: 'list_today_reminders' },
    { path: '/api/persons/', method: 'PUT', expected: null },
    { path: '/api/a/b/c/d', method: 'GET', expected: null },
    { path: '/api/persons/1/x', method: 'PUT', expected: null },
  ];
  for (const c of cases) {
    it(`${c.method} ${c.path}`, () => expect(resolveCommandName(c.path, c.method)).toBe(c.expected));
  }
});

describe('pathArguments', () => {
  const cases: { name: string; path: string; method: string; body?: string; expected: Record<string, unknown> }[] = [
    {
      name: 'numeric id',
      path: '/api/persons/42',
      method: 'PUT',
      body: '{"name":"李"}',
      expected: { id: 42, payload: { name: '李' } },
    },
    {
      name: 'named second segment is no id',
      path: '/api/persons/batch',
      method: 'POST',
      body: '{}',
      expected: { payload: {} },
    },
    {
      name: 'GET query without empty values',
      path: '/api/graph/ego?node_id=a&depth=',
      method: 'GET',
      expected: { query: { node_id: 'a' } },
    },
    { name: 'POST ignores the query', path: '/api/graph/ego?node_id=a&depth=', method: 'POST', expected: {} },
    {
      name: 'repeated name keeps its last value',
      path: '/api/persons?q=a&q=b',
      method: 'GET',
      expected: { query: { q: 'b' } },
    },
    { name: 'only empty values', path: '/api/persons?q=', method: 'GET', expected: {} },
  ];
  for (const c of cases) {
    it(c.name, () => expect(pathArguments(c.path, c.method, c.body)).toEqual(c.expected));
  }
});

describe('callCommand', () => {
  it('drops unset filter values and keeps null, 0 and false', async () => {
    const { bridge } = installFakeBridge(async () => ({ items: [], total: 0, limit: 200, offset: 0 }));
    await callCommand('list_persons', {
      query: { q: '', limit: 200, city: undefined, is_starred: false, tag_id: null, offset: 0 },
    });
    expect(bridge.invoke).toHaveBeenCalledWith('list_persons', {
      query: { limit: 200, is_starred: false, tag_id: null, offset: 0 },
    });
  });

  const rejections: { name: string; rejection: unknown; check: (error: unknown) => void }[] = [
    {
      name: 'a command error object becomes a CommandError with an empty context',
      rejection: { code: 'not_found', message: '人物不存在。', retryable: false },
      check: (error) => {
        expect(error).toBeInstanceOf(CommandError);
        expect(error).toMatchObject({
          name: 'CommandError',
          code: 'not_found',
          message: '人物不存在。',
          retryable: false,
          context: {},
        });
      },
    },
    {
      name: 'context is kept',
      rejection: { code: 'conflict', message: 'x', retryable: false, context: { id: 3 } },
      check: (error) => expect((error as CommandError).context).toEqual({ id: 3 }),
    },
    {
      name: "a shell's text becomes a plain error",
      rejection: 'command nope not found',
      check: (error) => {
        expect(error).toBeInstanceOf(Error);
        expect(error).not.toBeInstanceOf(CommandError);
        expect((error as Error).message).toBe('command nope not found');
      },
    },
    { name: 'anything else is rethrown unchanged', rejection: 42, check: (error) => expect(error).toBe(42) },
  ];
  for (const c of rejections) {
    it(c.name, async () => {
      installFakeBridge(async () => {
        throw c.rejection;
      });
      const error = await callCommand('get_person', { id: 1 }).catch((e: unknown) => e);
      c.check(error);
    });
  }

  it('outside the shell fails at once with the sentence', async () => {
    await expect(callCommand('list_tags', { query: {} })).rejects.toThrow(OUTSIDE_SHELL_MESSAGE);
  });
});

describe('apiRequest', () => {
  it('a path without a command is refused before anything is sent', async () => {
    const { bridge } = installFakeBridge();
    const error = await apiRequest('/api/persons?x=1', { method: 'DELETE' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect(error).toMatchObject({
      code: 'unsupported',
      retryable: false,
      message: '未映射的 Desktop 命令：DELETE /api/persons?x=1',
    });
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('a wrapper whose path stands for another command is refused before anything is sent', async () => {
    const { bridge } = installFakeBridge();
    await expect(requestCommand('delete_tag', 'DELETE', '/api/persons/3')).rejects.toMatchObject({
      code: 'unsupported',
      message: '未映射的 Desktop 命令：DELETE /api/persons/3',
    });
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('passes a text rejection on as the text', async () => {
    installFakeBridge(async () => {
      throw 'malformed call';
    });
    await expect(apiRequest('/api/tags/3', { method: 'DELETE' })).rejects.toBe('malformed call');
  });

  it('sends the derived command and arguments', async () => {
    const { bridge } = installFakeBridge(async () => null);
    await apiRequest('/api/reminders/12/snooze', {
      method: 'POST',
      body: JSON.stringify({ due_at: '2025-01-02T01:00:00.000Z', x: undefined }),
    });
    expect(bridge.invoke).toHaveBeenCalledWith('snooze_reminder', {
      id: 12,
      payload: { due_at: '2025-01-02T01:00:00.000Z' },
    });
  });
});

describe('unwrapMutationResult', () => {
  const envelope = {
    data: { id: 1 },
    persistence: 'pending_workspace',
    operation_id: 'op-1',
    warnings: [{ code: 'w', message: 'm' }],
  };
  const cases: { name: string; value: unknown; result: unknown }[] = [
    { name: 'a queued write resolves with its data', value: envelope, result: { id: 1 } },
    {
      name: 'a deletion resolves with null',
      value: { data: null, persistence: 'committed', warnings: [] },
      result: null,
    },
    {
      name: 'a page is not an envelope',
      value: { items: [], total: 0, limit: 50, offset: 0 },
      result: { items: [], total: 0, limit: 50, offset: 0 },
    },
    {
      name: 'data without warnings is not an envelope',
      value: { data: 1, persistence: 'committed' },
      result: { data: 1, persistence: 'committed' },
    },
    { name: 'null', value: null, result: null },
  ];
  for (const c of cases) it(c.name, () => expect(unwrapMutationResult(c.value)).toEqual(c.result));

  it('tells the listeners of the answer, whole, before the caller resolves', async () => {
    installFakeBridge(async () => envelope);
    const order: unknown[] = [];
    const stop = onCommandAnswered((command, answer) => order.push([command, answer]));
    await callCommand('create_tag', { payload: { name: '同学' } }).then((data) => order.push(data));
    stop();
    await callCommand('create_tag', { payload: { name: '同学' } });
    expect(order).toEqual([['create_tag', envelope], { id: 1 }]);
  });

  it('tells nothing of a refused command', async () => {
    installFakeBridge(async () => Promise.reject({ code: 'conflict', message: 'no', retryable: false }));
    const seen: string[] = [];
    const stop = onCommandAnswered((command) => seen.push(command));
    await expect(callCommand('update_tag', { id: 1, payload: { name: '同学' } })).rejects.toThrow('no');
    stop();
    expect(seen).toEqual([]);
  });
});

describe('the path wrappers', () => {
  // Each wrapper that goes through the path caller, with the command its path must reach.
  const cases: { command: string; call: () => Promise<unknown> }[] = [
    { command: 'create_person', call: () => api.createPerson({ name: '李' }) },
    { command: 'update_person', call: () => api.updatePerson(3, { name: '李' }) },
    { command: 'delete_person', call: () => api.deletePerson(3) },
    { command: 'batch_update_persons', call: () => api.batchUpdatePersons({ person_ids: [3] }) },
    { command: 'create_organization', call: () => api.createOrganization({ name: '甲' }) },
    { command: 'update_organization', call: () => api.updateOrganization(3, { name: '甲' }) },
    { command: 'delete_organization', call: () => api.deleteOrganization(3) },
    { command: 'create_tag', call: () => api.createTag({ name: '乙' }) },
    { command: 'update_tag', call: () => api.updateTag(3, { name: '乙' }) },
    { command: 'delete_tag', call: () => api.deleteTag(3) },
    { command: 'delete_relationship', call: () => api.deleteRelationship(3) },
    { command: 'delete_interaction', call: () => api.deleteInteraction(3) },
    { command: 'delete_reminder', call: () => api.deleteReminder(3) },
    { command: 'delete_project', call: () => api.deleteProject(3) },
    { command: 'update_owner_profile', call: () => api.updateOwnerProfile({}) },
    { command: 'list_today_reminders', call: () => api.listTodayReminders() },
    { command: 'list_overdue_reminders', call: () => api.listOverdueReminders() },
    { command: 'complete_reminder', call: () => api.completeReminder(3) },
    { command: 'ignore_reminder', call: () => api.ignoreReminder(3) },
    { command: 'snooze_reminder', call: () => api.snoozeReminder(3, '2025-01-02T01:00:00.000Z') },
    {
      command: 'create_text_archive',
      call: () => api.createTextArchive({ person_id: 3, title: '记', content_text: '' }),
    },
    { command: 'delete_archive', call: () => api.deleteArchive(3) },
    { command: 'parse_archive', call: () => api.parseArchive(3) },
    { command: 'preview_vcard_import', call: () => api.previewVcardImport() },
    { command: 'preview_contacts_import', call: () => api.previewContactsImport([]) },
    { command: 'apply_vcard_import', call: () => api.applyVcardImport({ candidates: [] }) },
  ];
  for (const c of cases) {
    it(`reach ${c.command}`, async () => {
      const { bridge } = installFakeBridge(async () => null);
      await c.call();
      expect(bridge.invoke.mock.calls.map(([name]) => name)).toEqual([c.command]);
    });
  }
});
