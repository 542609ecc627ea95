// The forms of the interaction and reminder dialogs: their vocabularies, how a form is
// filled from a record or from the caller's preselection, its checks and the payload it
// sends. Times are local "YYYY-MM-DDTHH:mm" values in the form and UTC ISO texts outside.
import type { Interaction, Reminder } from '../../api/records';
import type { InteractionPayload, ReminderPayload } from '../../api/records.generated';
import { isEnglish, translateText } from '../../i18n/translate';
import type { Built } from '../ui/FormDialog';
import { toIsoOrNull, toLocalInputValue, tomorrowAtNine, uniqueNumericIds } from '../ui/dates';

export const INTERACTION_TYPES = ['见面', '电话', '微信', '邮件', '饭局', '活动', '介绍', '其他'] as const;
export const DEFAULT_INTERACTION_TYPE = '微信';

export const MOOD_TAGS: readonly { value: string; label: string; emoji: string }[] = [
  { value: '开心', label: '开心', emoji: '😊' },
  { value: '正式', label: '正式', emoji: '🤝' },
  { value: '深聊', label: '深聊', emoji: '💬' },
  { value: '饭局', label: '饭局', emoji: '🍽️' },
  { value: '电话', label: '电话', emoji: '📞' },
  { value: '邮件', label: '邮件', emoji: '📧' },
  { value: '聚会', label: '聚会', emoji: '🎉' },
  { value: '一般', label: '一般', emoji: '😐' },
];

// The emoji of a mood; a mood outside the vocabulary gets a thought bubble.
export function moodEmoji(mood: string): string {
  return MOOD_TAGS.find((tag) => tag.value === mood)?.emoji ?? '💭';
}

// The words for a reminder's status, on the reminders page and in the drawers.
export const REMINDER_STATUS_LABELS: Record<string, string> = {
  pending: '待提醒',
  completed: '已完成',
  ignored: '已忽略',
  snoozed: '已延期',
  overdue: '已过期',
};

export function reminderStatusLabel(status: string | null | undefined): string {
  if (!status) return REMINDER_STATUS_LABELS.pending;
  return REMINDER_STATUS_LABELS[status] ?? status;
}

export const REMINDER_TYPES = ['联系提醒', '生日提醒', '纪念日', '资料提醒', '其他'] as const;
export const DEFAULT_REMINDER_TYPE = '联系提醒';

type Id = number;
type Text = string | null | undefined;

const text = (value: Text) => value ?? '';
const trimmedOrNull = (value: string) => {
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
};

// --- interactions ------------------------------------------------------------------------

export interface InteractionForm {
  title: string;
  interactionType: string;
  occurredAt: string;
  nextFollowUpAt: string;
  summary: string;
  details: string;
  nextAction: string;
  personIds: Id[];
  organizationIds: Id[];
  projectIds: Id[];
  mood: string | null;
}

export interface InteractionPreset {
  initialPersonIds?: readonly unknown[];
  initialOrganizationIds?: readonly unknown[];
  initialProjectIds?: readonly unknown[];
  initialDate?: Date | string | null;
}

const ids = (list: readonly { id: Id }[] | null | undefined) => uniqueNumericIds((list ?? []).map((item) => item.id));

export function interactionFormFrom(
  record: Interaction | null | undefined,
  preset: InteractionPreset = {},
  now: Date = new Date(),
): InteractionForm {
  return {
    title: text(record?.title),
    interactionType: text(record?.interaction_type) || DEFAULT_INTERACTION_TYPE,
    occurredAt:
      toLocalInputValue(record?.occurred_at) || toLocalInputValue(preset.initialDate ?? null) || toLocalInputValue(now),
    nextFollowUpAt: toLocalInputValue(record?.next_follow_up_at),
    summary: text(record?.summary),
    details: text(record?.details),
    nextAction: text(record?.next_action),
    personIds: record ? ids(record.persons) : uniqueNumericIds(preset.initialPersonIds ?? []),
    organizationIds: record ? ids(record.organizations) : uniqueNumericIds(preset.initialOrganizationIds ?? []),
    projectIds: record ? ids(record.projects) : uniqueNumericIds(preset.initialProjectIds ?? []),
    mood: record?.mood ? record.mood : null,
  };
}

export const FOLLOW_UP_EARLY_MESSAGE = '下次提醒时间不能早于联系时间。';

// The warning under "下次提醒我" while both times are set and out of order.
export function interactionFollowUpWarning(
  form: Pick<InteractionForm, 'occurredAt' | 'nextFollowUpAt'>,
): string | null {
  const occurred = toIsoOrNull(form.occurredAt);
  const followUp = form.nextFollowUpAt ? toIsoOrNull(form.nextFollowUpAt) : null;
  if (occurred === null || followUp === null) return null;
  return Date.parse(followUp) < Date.parse(occurred) ? FOLLOW_UP_EARLY_MESSAGE : null;
}

export function buildInteractionPayload(form: InteractionForm): Built<InteractionPayload> {
  const occurred = toIsoOrNull(form.occurredAt);
  const followUp = form.nextFollowUpAt ? toIsoOrNull(form.nextFollowUpAt) : null;
  if (form.interactionType.trim() === '') return { ok: false, error: '请选择联系方式。' };
  if (occurred === null) return { ok: false, error: '请选择有效的联系时间。' };
  if (form.personIds.length === 0 && form.organizationIds.length === 0 && form.projectIds.length === 0) {
    return { ok: false, error: '请至少选择一个联系对象。' };
  }
  if (followUp !== null && Date.parse(followUp) < Date.parse(occurred))
    return { ok: false, error: FOLLOW_UP_EARLY_MESSAGE };
  const title = form.title.trim() || generatedInteractionTitle(form.personIds.length);
  return {
    ok: true,
    payload: {
      title,
      interaction_type: form.interactionType,
      occurred_at: occurred,
      summary: trimmedOrNull(form.summary),
      details: trimmedOrNull(form.details),
      next_action: trimmedOrNull(form.nextAction),
      next_follow_up_at: followUp,
      person_ids: [...form.personIds],
      organization_ids: [...form.organizationIds],
      project_ids: [...form.projectIds],
      mood: form.mood ?? null,
    },
  };
}

// What the dialog reports once the contact is saved: `reminder` says whether a follow-up
// reminder was asked for and, if so, whether it was made (with the failure's text).
export type FollowUpOutcome = { kind: 'none' } | { kind: 'made' } | { kind: 'failed'; reason: string };

export function interactionSuccessMessage(editing: boolean, reminder: FollowUpOutcome = { kind: 'none' }): string {
  if (reminder.kind === 'made') return '已记录联系，并创建提醒';
  if (reminder.kind === 'failed')
    return `${editing ? '已更新联系记录' : '已记录联系'}，但提醒创建失败：${reminder.reason}`;
  return editing ? '已更新联系记录' : '已记录联系';
}

// The title a contact saved without one gets. It is stored as the record's title, so it is
// written in the interface's language: a contact saved in English reads English in its file
// and wherever it shows, where a title is shown as written.
const GENERATED_ONE = ['与所选人物的联系', 'Interaction with the selected person'] as const;
const GENERATED_MANY = ['联系记录', 'Interaction'] as const;

export function generatedInteractionTitle(personCount: number): string {
  const [chinese, english] = personCount === 1 ? GENERATED_ONE : GENERATED_MANY;
  return isEnglish() ? english : chinese;
}

// The titles the dialog may have given, in either language.
const GENERATED_TITLES: readonly string[] = [...GENERATED_ONE, ...GENERATED_MANY];

// The reminder that "下次提醒我" asks for: due at the chosen time, about the contact's first
// person (and its first organization and project), linked to the saved contact, titled from
// the contact: its own title, or the first person's name when the title was generated.
// None when no follow-up time is set, or when an edit keeps the time the record had (its
// reminder was made when that time was set).
export function followUpReminderPayload(
  payload: InteractionPayload,
  saved: { id: Id; persons?: readonly { id: Id; name?: string | null }[] | null },
  before: Pick<Interaction, 'next_follow_up_at'> | null = null,
): ReminderPayload | null {
  const due = payload.next_follow_up_at;
  if (!due) return null;
  if (before?.next_follow_up_at && Date.parse(before.next_follow_up_at) === Date.parse(due)) return null;
  const personId = payload.person_ids?.[0] ?? null;
  const personName = (saved.persons ?? []).find((person) => person.id === personId)?.name?.trim() ?? '';
  const title =
    GENERATED_TITLES.includes(payload.title) && personName !== ''
      ? translateText(`联系：${personName}`)
      : translateText(`跟进：${payload.title}`);
  return {
    title,
    reminder_type: DEFAULT_REMINDER_TYPE,
    due_at: due,
    person_id: personId,
    organization_id: payload.organization_ids?.[0] ?? null,
    project_id: payload.project_ids?.[0] ?? null,
    interaction_id: saved.id,
    status: 'pending',
    notes: payload.next_action,
  };
}

// --- reminders ---------------------------------------------------------------------------

export interface ReminderForm {
  title: string;
  reminderType: string;
  dueAt: string;
  personIds: Id[];
  organizationIds: Id[];
  projectIds: Id[];
  notes: string;
}

export interface ReminderPreset {
  initialPersonId?: Id | null;
  initialOrganizationId?: Id | null;
  initialProjectId?: Id | null;
  initialInteractionId?: Id | null;
  titleHint?: string | null;
}

const one = (recordValue: Id | null | undefined, initial: Id | null | undefined): Id[] => {
  if (typeof recordValue === 'number' && Number.isFinite(recordValue)) return [recordValue];
  if (typeof initial === 'number' && Number.isFinite(initial)) return [initial];
  return [];
};

export function reminderFormFrom(
  record: Reminder | null | undefined,
  preset: ReminderPreset = {},
  now: Date = new Date(),
): ReminderForm {
  return {
    title: record ? text(record.title) : text(preset.titleHint),
    reminderType: text(record?.reminder_type) || DEFAULT_REMINDER_TYPE,
    dueAt: toLocalInputValue(record?.due_at) || tomorrowAtNine(now),
    personIds: one(record?.person_id, record ? null : preset.initialPersonId),
    organizationIds: one(record?.organization_id, record ? null : preset.initialOrganizationId),
    projectIds: one(record?.project_id, record ? null : preset.initialProjectId),
    notes: text(record?.notes),
  };
}

export const REMINDER_PAST_WARNING = '提醒时间早于当前时间，保存后会立即成为逾期提醒。';
// An edit keeps a finished reminder's status (the payload sends it back as it was), so its
// due time never makes it overdue: the note says what saving does, and how to reopen it.
export const REMINDER_KEPT_STATUS: Readonly<Record<string, string>> = {
  completed: '此提醒已完成，保存后仍为已完成；如需再次提醒，请在提醒列表中点「延期」。',
  ignored: '此提醒已忽略，保存后仍为已忽略；如需再次提醒，请在提醒列表中点「延期」。',
};

// The note under the due time of a reminder being created, or edited with `status`.
export function reminderDueWarning(
  dueAt: string,
  status: string | null | undefined = null,
  now: Date = new Date(),
): string | null {
  const kept = status ? REMINDER_KEPT_STATUS[status] : undefined;
  if (kept) return kept;
  const due = toIsoOrNull(dueAt);
  return due !== null && Date.parse(due) < now.getTime() ? REMINDER_PAST_WARNING : null;
}

export function buildReminderPayload(
  form: ReminderForm,
  record: Reminder | null | undefined,
  initialInteractionId: Id | null | undefined,
): Built<ReminderPayload> {
  const due = toIsoOrNull(form.dueAt);
  const interactionId = record?.interaction_id ?? initialInteractionId ?? null;
  if (form.title.trim() === '') return { ok: false, error: '提醒标题不能为空。' };
  if (form.reminderType.trim() === '') return { ok: false, error: '请选择提醒类型。' };
  if (due === null) return { ok: false, error: '请选择有效的提醒时间。' };
  if (
    form.personIds.length === 0 &&
    form.organizationIds.length === 0 &&
    form.projectIds.length === 0 &&
    interactionId === null
  ) {
    return { ok: false, error: '请选择一个提醒对象。' };
  }
  return {
    ok: true,
    payload: {
      title: form.title.trim(),
      reminder_type: form.reminderType,
      due_at: due,
      person_id: form.personIds[0] ?? null,
      organization_id: form.organizationIds[0] ?? null,
      project_id: form.projectIds[0] ?? null,
      interaction_id: interactionId,
      status: text(record?.status) || 'pending',
      notes: trimmedOrNull(form.notes),
    },
  };
}
