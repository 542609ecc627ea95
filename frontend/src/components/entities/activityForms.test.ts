import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import i18n from '../../i18n';

import { interactionItem, reminderItem } from '../../api/recordFixtures';
import {
  buildInteractionPayload,
  buildReminderPayload,
  followUpReminderPayload,
  interactionFollowUpWarning,
  interactionFormFrom,
  interactionSuccessMessage,
  moodEmoji,
  reminderDueWarning,
  reminderFormFrom,
  type FollowUpOutcome,
  type InteractionForm,
  type ReminderForm,
} from './activityForms';
import type { InteractionPayload, ReminderPayload } from '../../api/records.generated';
import { toIsoOrNull, toLocalInputValue, tomorrowAtNine } from '../ui/dates';
import { wangWuFollowUp } from './activityFixtures';

const NOW = new Date(2025, 0, 2, 10, 30);

// The page's own language unless a case chooses English.
beforeEach(async () => {
  await i18n.changeLanguage('zh-CN');
});

const interaction = (over: Partial<InteractionForm> = {}): InteractionForm => ({
  ...interactionFormFrom(null, {}, NOW),
  personIds: [3],
  ...over,
});

describe('interactionFormFrom', () => {
  it('empty: WeChat, now, nothing chosen', () => {
    expect(interactionFormFrom(null, {}, NOW)).toEqual({
      title: '',
      interactionType: '微信',
      occurredAt: toLocalInputValue(NOW),
      nextFollowUpAt: '',
      summary: '',
      details: '',
      nextAction: '',
      personIds: [],
      organizationIds: [],
      projectIds: [],
      mood: null,
    });
  });
  it('preselection keeps distinct finite ids in order', () => {
    const form = interactionFormFrom(
      null,
      { initialPersonIds: [3, 3, 5, Number.NaN, '7'], initialProjectIds: [9], initialDate: '2024-05-01T01:30:00Z' },
      NOW,
    );
    expect(form.personIds).toEqual([3, 5]);
    expect(form.projectIds).toEqual([9]);
    expect(form.occurredAt).toBe(toLocalInputValue('2024-05-01T01:30:00Z'));
  });
  it('a record wins over the preselection', () => {
    const record = interactionItem(1, [4, 4], {
      title: '午饭',
      interaction_type: '饭局',
      occurred_at: '2024-06-01T04:00:00.000Z',
      next_follow_up_at: '2024-06-08T01:00:00.000Z',
      summary: 's',
      next_action: 'n',
      mood: '开心',
      organizations: [{ id: 8, name: 'O8' }],
    });
    expect(interactionFormFrom(record, { initialPersonIds: [99] }, NOW)).toEqual({
      title: '午饭',
      interactionType: '饭局',
      occurredAt: toLocalInputValue(record.occurred_at),
      nextFollowUpAt: toLocalInputValue(record.next_follow_up_at),
      summary: 's',
      details: '',
      nextAction: 'n',
      personIds: [4],
      organizationIds: [8],
      projectIds: [],
      mood: '开心',
    });
  });
});

describe('buildInteractionPayload', () => {
  const cases: { name: string; form: InteractionForm; error?: string; expect?: Record<string, unknown> }[] = [
    {
      name: 'one person, no title',
      form: interaction({ interactionType: '电话' }),
      expect: { title: '与所选人物的联系', interaction_type: '电话', next_follow_up_at: null, mood: null },
    },
    { name: 'two persons, no title', form: interaction({ personIds: [3, 5] }), expect: { title: '联系记录' } },
    {
      name: 'organization only is accepted',
      form: interaction({ personIds: [], organizationIds: [2] }),
      expect: { title: '联系记录', organization_ids: [2] },
    },
    {
      name: 'title, texts trimmed, blanks null',
      form: interaction({ title: '  周会 ', summary: ' 聊了 ', details: '  ', nextAction: '' }),
      expect: { title: '周会', summary: '聊了', details: null, next_action: null },
    },
    { name: 'mood sent', form: interaction({ mood: '深聊' }), expect: { mood: '深聊' } },
    { name: 'blank type', form: interaction({ interactionType: ' ' }), error: '请选择联系方式。' },
    { name: 'no contact time', form: interaction({ occurredAt: '' }), error: '请选择有效的联系时间。' },
    { name: 'invalid contact time', form: interaction({ occurredAt: 'soon' }), error: '请选择有效的联系时间。' },
    { name: 'nothing chosen', form: interaction({ personIds: [] }), error: '请至少选择一个联系对象。' },
    {
      name: 'follow-up before contact',
      form: interaction({ occurredAt: '2025-01-02T10:00', nextFollowUpAt: '2025-01-02T09:59' }),
      error: '下次提醒时间不能早于联系时间。',
    },
    {
      name: 'follow-up equal to contact is fine',
      form: interaction({ occurredAt: '2025-01-02T10:00', nextFollowUpAt: '2025-01-02T10:00' }),
      expect: { next_follow_up_at: toIsoOrNull('2025-01-02T10:00') },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const built = buildInteractionPayload(c.form);
      if (c.error) expect(built).toEqual({ ok: false, error: c.error });
      else {
        expect(built.ok).toBe(true);
        if (built.ok) expect(built.payload).toMatchObject(c.expect!);
      }
    });
  }
  it('sends the keys in their order with UTC times', () => {
    const built = buildInteractionPayload(interaction({ occurredAt: '2024-05-01T09:30' }));
    expect(built.ok && Object.keys(built.payload)).toEqual([
      'title',
      'interaction_type',
      'occurred_at',
      'summary',
      'details',
      'next_action',
      'next_follow_up_at',
      'person_ids',
      'organization_ids',
      'project_ids',
      'mood',
    ]);
    expect(built.ok && built.payload.occurred_at).toBe(new Date(2024, 4, 1, 9, 30).toISOString());
  });
});

describe('interaction warning and messages', () => {
  const warnings = [
    { occurredAt: '2025-01-02T10:00', nextFollowUpAt: '2025-01-01T10:00', out: '下次提醒时间不能早于联系时间。' },
    { occurredAt: '2025-01-02T10:00', nextFollowUpAt: '2025-01-03T10:00', out: null },
    { occurredAt: '2025-01-02T10:00', nextFollowUpAt: '', out: null },
    { occurredAt: '', nextFollowUpAt: '2025-01-01T10:00', out: null },
  ];
  for (const w of warnings)
    it(`warning ${w.occurredAt} / ${w.nextFollowUpAt}`, () => expect(interactionFollowUpWarning(w)).toBe(w.out));
  const messages: { editing: boolean; reminder: FollowUpOutcome; out: string }[] = [
    { editing: false, reminder: { kind: 'none' }, out: '已记录联系' },
    { editing: true, reminder: { kind: 'none' }, out: '已更新联系记录' },
    { editing: true, reminder: { kind: 'made' }, out: '已记录联系，并创建提醒' },
    { editing: false, reminder: { kind: 'made' }, out: '已记录联系，并创建提醒' },
    {
      editing: false,
      reminder: { kind: 'failed', reason: 'Workspace 未连接。' },
      out: '已记录联系，但提醒创建失败：Workspace 未连接。',
    },
    {
      editing: true,
      reminder: { kind: 'failed', reason: '保存提醒失败。' },
      out: '已更新联系记录，但提醒创建失败：保存提醒失败。',
    },
  ];
  for (const m of messages)
    it(`message editing=${m.editing} reminder=${m.reminder.kind}`, () =>
      expect(interactionSuccessMessage(m.editing, m.reminder)).toBe(m.out));
  it('mood emoji', () => {
    expect(moodEmoji('深聊')).toBe('💬');
    expect(moodEmoji('怀旧')).toBe('💭');
  });
});

const reminder = (over: Partial<ReminderForm> = {}): ReminderForm => ({
  ...reminderFormFrom(null, { titleHint: '问候', initialPersonId: 3 }, NOW),
  ...over,
});

describe('reminderFormFrom', () => {
  it('new: hint, contact reminder, tomorrow 09:00, preset person', () => {
    expect(reminderFormFrom(null, { titleHint: '联系：王五', initialPersonId: 3, initialProjectId: 4 }, NOW)).toEqual({
      title: '联系：王五',
      reminderType: '联系提醒',
      dueAt: tomorrowAtNine(NOW),
      personIds: [3],
      organizationIds: [],
      projectIds: [4],
      notes: '',
    });
    expect(tomorrowAtNine(NOW)).toBe('2025-01-03T09:00');
  });
  it('a record wins over hint and preselection', () => {
    const record = reminderItem(7, null, {
      title: '生日',
      reminder_type: '生日提醒',
      due_at: '2025-03-01T01:00:00.000Z',
      organization_id: 2,
      status: 'completed',
      notes: 'n',
    });
    expect(reminderFormFrom(record, { titleHint: 'hint', initialPersonId: 3 }, NOW)).toEqual({
      title: '生日',
      reminderType: '生日提醒',
      dueAt: toLocalInputValue(record.due_at),
      personIds: [],
      organizationIds: [2],
      projectIds: [],
      notes: 'n',
    });
  });
});

describe('buildReminderPayload', () => {
  const cases: {
    name: string;
    form: ReminderForm;
    record?: Record<string, unknown>;
    interactionId?: number;
    error?: string;
    expect?: Record<string, unknown>;
  }[] = [
    {
      name: 'new for a person',
      form: reminder({ notes: ' 问近况 ' }),
      expect: {
        title: '问候',
        reminder_type: '联系提醒',
        person_id: 3,
        organization_id: null,
        project_id: null,
        interaction_id: null,
        status: 'pending',
        notes: '问近况',
      },
    },
    { name: 'blank title', form: reminder({ title: '  ' }), error: '提醒标题不能为空。' },
    { name: 'blank type', form: reminder({ reminderType: '' }), error: '请选择提醒类型。' },
    { name: 'invalid time', form: reminder({ dueAt: '' }), error: '请选择有效的提醒时间。' },
    { name: 'no target', form: reminder({ personIds: [] }), error: '请选择一个提醒对象。' },
    {
      name: 'the interaction counts as target',
      form: reminder({ personIds: [] }),
      interactionId: 12,
      expect: { interaction_id: 12, person_id: null },
    },
    {
      name: 'editing a completed reminder keeps its status',
      form: reminder(),
      record: { id: 1, status: 'completed', interaction_id: 5 },
      interactionId: 9,
      expect: { status: 'completed', interaction_id: 5 },
    },
    { name: 'project only', form: reminder({ personIds: [], projectIds: [6] }), expect: { project_id: 6 } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const built = buildReminderPayload(c.form, c.record as never, c.interactionId);
      if (c.error) expect(built).toEqual({ ok: false, error: c.error });
      else {
        expect(built.ok).toBe(true);
        if (built.ok) expect(built.payload).toMatchObject(c.expect!);
      }
    });
  }
  it('sends the keys in their order', () => {
    const built = buildReminderPayload(reminder(), null, null);
    expect(built.ok && Object.keys(built.payload)).toEqual([
      'title',
      'reminder_type',
      'due_at',
      'person_id',
      'organization_id',
      'project_id',
      'interaction_id',
      'status',
      'notes',
    ]);
  });
  it('past due time warns but builds', () => {
    expect(buildReminderPayload(reminder({ dueAt: '2020-01-01T09:00' }), null, null).ok).toBe(true);
  });
  // The note says what saving does: a pending (or new) reminder due in the past becomes
  // overdue; a finished one keeps its status whatever its time.
  it.each([
    { status: null, dueAt: '2025-01-02T10:00', note: '提醒时间早于当前时间，保存后会立即成为逾期提醒。' },
    { status: null, dueAt: '2025-01-02T11:00', note: null },
    { status: 'pending', dueAt: '2025-01-02T10:00', note: '提醒时间早于当前时间，保存后会立即成为逾期提醒。' },
    { status: 'pending', dueAt: '2025-01-09T09:00', note: null },
    {
      status: 'completed',
      dueAt: '2025-01-02T10:00',
      note: '此提醒已完成，保存后仍为已完成；如需再次提醒，请在提醒列表中点「延期」。',
    },
    {
      status: 'completed',
      dueAt: '2025-01-09T09:00',
      note: '此提醒已完成，保存后仍为已完成；如需再次提醒，请在提醒列表中点「延期」。',
    },
    {
      status: 'ignored',
      dueAt: '2025-01-09T09:00',
      note: '此提醒已忽略，保存后仍为已忽略；如需再次提醒，请在提醒列表中点「延期」。',
    },
  ])('$status due $dueAt → $note', ({ status, dueAt, note }) =>
    expect(reminderDueWarning(dueAt, status, NOW)).toBe(note),
  );
});

describe('followUpReminderPayload', () => {
  const DUE = '2025-03-02T01:00:00.000Z';
  const payload = (over: Partial<InteractionPayload> = {}): InteractionPayload => ({
    title: '与所选人物的联系',
    interaction_type: '微信',
    occurred_at: '2025-03-01T01:00:00.000Z',
    summary: null,
    details: null,
    next_action: null,
    next_follow_up_at: DUE,
    person_ids: [3],
    organization_ids: [],
    project_ids: [],
    mood: null,
    ...over,
  });
  const saved = {
    id: 11,
    persons: [
      { id: 5, name: '李四' },
      { id: 3, name: '王五' },
    ],
  };
  const reminder = (over: Partial<ReminderPayload> = {}) => wangWuFollowUp(DUE, over);
  const cases: {
    name: string;
    payload: InteractionPayload;
    before?: { next_follow_up_at: string | null } | null;
    out: ReminderPayload | null;
  }[] = [
    { name: 'no follow-up time, no reminder', payload: payload({ next_follow_up_at: null }), out: null },
    { name: 'a generated title: the first person by name', payload: payload(), out: reminder() },
    {
      name: 'a title of its own: the contact’s title',
      payload: payload({ title: '谈合作', next_action: '带上报价单' }),
      out: reminder({ title: '跟进：谈合作', notes: '带上报价单' }),
    },
    {
      name: 'only an organization and a project',
      payload: payload({ title: '联系记录', person_ids: [], organization_ids: [8, 9], project_ids: [4] }),
      out: reminder({ title: '跟进：联系记录', person_id: null, organization_id: 8, project_id: 4 }),
    },
    {
      name: 'the first person chosen, not the first listed',
      payload: payload({ title: '联系记录', person_ids: [5, 3] }),
      out: reminder({ title: '联系：李四', person_id: 5 }),
    },
    {
      name: 'an edit that keeps the time the record had',
      payload: payload(),
      before: { next_follow_up_at: '2025-03-02T09:00:00+08:00' },
      out: null,
    },
    {
      name: 'an edit that moves the time',
      payload: payload(),
      before: { next_follow_up_at: '2025-03-09T01:00:00.000Z' },
      out: reminder(),
    },
    {
      name: 'an edit that sets a first time',
      payload: payload(),
      before: { next_follow_up_at: null },
      out: reminder(),
    },
  ];
  for (const c of cases)
    it(c.name, () => expect(followUpReminderPayload(c.payload, saved, c.before ?? null)).toEqual(c.out));
});

// What is stored when no title is typed: the interface's language, never Chinese in English.
describe('titles the dialogs write in English', () => {
  afterEach(async () => {
    await i18n.changeLanguage('zh-CN');
  });
  const cases: { name: string; language: 'zh-CN' | 'en'; form: InteractionForm; title: string; reminder: string }[] = [
    {
      name: 'Chinese, one person',
      language: 'zh-CN',
      form: interaction({ personIds: [3], nextFollowUpAt: '2025-03-02T09:00' }),
      title: '与所选人物的联系',
      reminder: '联系：王五',
    },
    {
      name: 'English, one person',
      language: 'en',
      form: interaction({ personIds: [3], nextFollowUpAt: '2025-03-02T09:00' }),
      title: 'Interaction with the selected person',
      reminder: 'Contact: 王五',
    },
    {
      name: 'English, two persons',
      language: 'en',
      form: interaction({ personIds: [3, 5], nextFollowUpAt: '2025-03-02T09:00' }),
      title: 'Interaction',
      reminder: 'Contact: 王五',
    },
    {
      name: 'English, a title of its own',
      language: 'en',
      form: interaction({ title: '谈合作', personIds: [3], nextFollowUpAt: '2025-03-02T09:00' }),
      title: '谈合作',
      reminder: 'Follow up: 谈合作',
    },
  ];
  it.each(cases)('$name', async ({ language, form, title, reminder }) => {
    await i18n.changeLanguage(language);
    const built = buildInteractionPayload(form);
    if (!built.ok) throw new Error(built.error);
    expect(built.payload.title).toBe(title);
    const persons = [
      { id: 3, name: '王五' },
      { id: 5, name: '李四' },
    ];
    expect(followUpReminderPayload(built.payload, { id: 1, persons })?.title).toBe(reminder);
  });
});
