// "记录联系" / "编辑联系记录": records a contact with persons, organizations and projects,
// or edits one, and makes the reminder that "下次提醒我" asks for. The form is rebuilt from
// the record or the preselection each time the dialog opens; the caller closes it after a
// success.
import { useLayoutEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { createInteraction, createReminder, updateInteraction } from '../api';
import { DateTimeField } from './DateTimeField';
import { confirmDiscard } from './discard';
import { errorText } from './errorText';
import { Modal } from './Modal';
import { OrganizationPicker, PersonPicker, ProjectPicker } from './pickers';
import type { ToastTone } from './Toast';
import {
  buildInteractionPayload,
  followUpReminderPayload,
  type FollowUpOutcome,
  INTERACTION_TYPES,
  interactionFollowUpWarning,
  interactionFormFrom,
  interactionSuccessMessage,
  MOOD_TAGS,
  type InteractionForm,
  type InteractionRecord,
} from './activityForms';

export const INTERACTION_DISCARD_QUESTION = '联系记录尚未保存，确定关闭？';

export interface InteractionDialogProps<T = unknown> {
  open: boolean;
  interaction?: InteractionRecord | null;
  initialPersonIds?: readonly number[];
  initialOrganizationIds?: readonly number[];
  initialProjectIds?: readonly number[];
  initialDate?: Date | string | null;
  onClose: () => void;
  /** The contact was saved. `tone` is "warning" when its follow-up reminder failed (the
   *  message says so), else "success". */
  onSuccess: (interaction: T, message: string, tone: ToastTone) => void;
  onError?: (message: string) => void;
}

function instantKey(value: Date | string | null): string | null {
  if (value === null || value === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

export function InteractionDialog<T = unknown>({
  open,
  interaction = null,
  initialPersonIds = [],
  initialOrganizationIds = [],
  initialProjectIds = [],
  initialDate = null,
  onClose,
  onSuccess,
  onError,
}: InteractionDialogProps<T>) {
  const [form, setForm] = useState<InteractionForm>(() => interactionFormFrom(null));
  const [snapshot, setSnapshot] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // Compared by value: a caller that passes an equal list anew does not reset the form.
  const resetKey = JSON.stringify({
    record: interaction,
    persons: initialPersonIds,
    organizations: initialOrganizationIds,
    projects: initialProjectIds,
    date: instantKey(initialDate),
  });
  // Before the first paint, so an opening dialog never shows the previous form.
  useLayoutEffect(() => {
    if (!open) return;
    const { record, persons, organizations, projects, date } = JSON.parse(resetKey);
    const next = interactionFormFrom(record, {
      initialPersonIds: persons,
      initialOrganizationIds: organizations,
      initialProjectIds: projects,
      initialDate: date,
    });
    setForm(next);
    setSnapshot(JSON.stringify(next));
    setError(null);
  }, [open, resetKey]);

  const set = <K extends keyof InteractionForm>(key: K, value: InteractionForm[K]) =>
    setForm((previous) => ({ ...previous, [key]: value }));
  const warning = open ? interactionFollowUpWarning(form) : null;
  const editing = interaction !== null;

  const requestClose = async () => {
    if (await confirmDiscard(JSON.stringify(form) !== snapshot, INTERACTION_DISCARD_QUESTION)) onClose();
  };

  const save = async () => {
    const built = buildInteractionPayload(form);
    if (!built.ok) {
      setError(built.error);
      return;
    }
    setSaving(true);
    setError(null);
    let result: T;
    try {
      result = editing
        ? await updateInteraction<T>(interaction.id, built.payload)
        : await createInteraction<T>(built.payload);
    } catch (failure) {
      const message = errorText(failure, '保存联系记录失败。');
      setError(message);
      onError?.(message);
      setSaving(false);
      return;
    }
    setSnapshot(JSON.stringify(form));
    // The contact is saved whatever becomes of its reminder: a failure of the reminder is
    // reported with the contact's success, never as a failure to save it.
    const reminder = followUpReminderPayload(
      built.payload,
      result as { id: number; persons?: { id: number; name?: string | null }[] },
      interaction,
    );
    let outcome: FollowUpOutcome = { kind: 'none' };
    if (reminder !== null) {
      try {
        await createReminder(reminder);
        outcome = { kind: 'made' };
      } catch (failure) {
        outcome = { kind: 'failed', reason: errorText(failure, '保存提醒失败。') };
      }
    }
    setSaving(false);
    onSuccess(result, interactionSuccessMessage(editing, outcome), outcome.kind === 'failed' ? 'warning' : 'success');
  };

  return (
    <Modal
      open={open}
      title={editing ? '编辑联系记录' : '记录联系'}
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-3xl"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving} onClick={() => void save()}>
            {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
            {saving ? '保存中' : editing ? '保存联系记录' : '记录联系'}
          </button>
        </>
      }
    >
      <div className="interaction-dialog space-y-5">
        {error ? (
          <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {error}
          </p>
        ) : null}
        <div className="grid gap-4 md:grid-cols-[minmax(0,1fr)_200px]">
          <PersonPicker
            label="联系对象"
            multiple
            allowQuickCreate
            selectedIds={form.personIds}
            onChange={(next) => set('personIds', next)}
          />
          <label className="block space-y-1.5">
            <span className="text-sm font-medium text-ink-700">联系方式 *</span>
            <select
              className="app-input h-10"
              value={form.interactionType}
              onChange={(event) => set('interactionType', event.target.value)}
            >
              {INTERACTION_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type}
                </option>
              ))}
            </select>
          </label>
        </div>
        <DateTimeField
          label="联系时间"
          required
          value={form.occurredAt}
          onChange={(value) => set('occurredAt', value)}
        />
        <label className="block space-y-1.5">
          <span className="text-sm font-medium text-ink-700">聊了什么</span>
          <textarea
            className="app-input min-h-[88px]"
            placeholder="例如：微信聊了近况，约了下周一起吃饭"
            value={form.summary}
            onChange={(event) => set('summary', event.target.value)}
          />
        </label>
        <div className="space-y-1.5">
          <p className="text-sm font-medium text-ink-700">心情标签</p>
          <div className="flex flex-wrap gap-1.5">
            {MOOD_TAGS.map((tag) => {
              const chosen = form.mood === tag.value;
              return (
                <button
                  key={tag.value}
                  type="button"
                  aria-pressed={chosen}
                  className={`rounded-full border px-3 py-1 text-sm transition ${
                    chosen
                      ? 'border-moss-600 bg-moss-50 font-medium text-moss-700'
                      : 'border-paper-200 bg-white text-ink-600 hover:bg-paper-100'
                  }`}
                  onClick={() => set('mood', chosen ? null : tag.value)}
                >
                  {tag.emoji} {tag.label}
                </button>
              );
            })}
          </div>
        </div>
        <DateTimeField
          label="下次提醒我"
          value={form.nextFollowUpAt}
          onChange={(value) => set('nextFollowUpAt', value)}
          warning={warning ?? undefined}
        />
        <details className="rounded-xl border border-paper-200 px-4 py-3">
          <summary className="cursor-pointer text-sm font-medium text-ink-700">更多信息</summary>
          <div className="mt-4 space-y-4">
            <label className="block space-y-1.5">
              <span className="text-sm font-medium text-ink-700">标题</span>
              <input
                className="app-input h-10"
                placeholder="可为空，保存时自动生成"
                value={form.title}
                onChange={(event) => set('title', event.target.value)}
              />
            </label>
            <OrganizationPicker
              label="关联组织"
              multiple
              selectedIds={form.organizationIds}
              onChange={(next) => set('organizationIds', next)}
            />
            <ProjectPicker
              label="关联事项，高级"
              multiple
              selectedIds={form.projectIds}
              onChange={(next) => set('projectIds', next)}
            />
            <label className="block space-y-1.5">
              <span className="text-sm font-medium text-ink-700">下次想做什么</span>
              <textarea
                className="app-input min-h-[64px]"
                placeholder="可选：下次想做什么"
                value={form.nextAction}
                onChange={(event) => set('nextAction', event.target.value)}
              />
            </label>
            <label className="block space-y-1.5">
              <span className="text-sm font-medium text-ink-700">详细内容</span>
              <textarea
                className="app-input min-h-[88px]"
                placeholder="可选：更完整的背景和过程"
                value={form.details}
                onChange={(event) => set('details', event.target.value)}
              />
            </label>
          </div>
        </details>
      </div>
    </Modal>
  );
}
