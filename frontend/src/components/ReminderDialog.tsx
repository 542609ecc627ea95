// "新增提醒" / "编辑提醒": a dated reminder about one person, organization, project or
// interaction. The form is rebuilt each time the dialog opens; the caller closes it after
// a success.
import { useLayoutEffect, useState } from 'react';
import { Loader2, Phone } from 'lucide-react';
import { createReminder, updateReminder } from '../api';
import { navigate } from '../lib/uiStore';
import { DateTimeField } from './DateTimeField';
import { confirmDiscard } from './discard';
import { errorText } from './errorText';
import { Modal } from './Modal';
import { OrganizationPicker, PersonPicker, ProjectPicker } from './pickers';
import {
  buildReminderPayload,
  REMINDER_TYPES,
  reminderDueWarning,
  reminderFormFrom,
  type ReminderForm,
  type ReminderRecord,
} from './activityForms';

export const REMINDER_DISCARD_QUESTION = '提醒尚未保存，确定关闭？';

export interface ReminderDialogProps<T = unknown> {
  open: boolean;
  reminder?: ReminderRecord | null;
  initialPersonId?: number | null;
  initialOrganizationId?: number | null;
  initialInteractionId?: number | null;
  initialProjectId?: number | null;
  titleHint?: string | null;
  onClose: () => void;
  onSuccess: (reminder: T, message: string) => void;
  onError?: (message: string) => void;
}

// A new choice replaces the old: the pickers hold at most one entry here.
const single = (ids: number[]) => ids.slice(-1);

export function ReminderDialog<T = unknown>({
  open,
  reminder = null,
  initialPersonId = null,
  initialOrganizationId = null,
  initialInteractionId = null,
  initialProjectId = null,
  titleHint = null,
  onClose,
  onSuccess,
  onError,
}: ReminderDialogProps<T>) {
  const [form, setForm] = useState<ReminderForm>(() => reminderFormFrom(null));
  const [snapshot, setSnapshot] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const resetKey = JSON.stringify({
    record: reminder,
    person: initialPersonId,
    organization: initialOrganizationId,
    project: initialProjectId,
    hint: titleHint,
  });
  useLayoutEffect(() => {
    if (!open) return;
    const { record, person, organization, project, hint } = JSON.parse(resetKey);
    const next = reminderFormFrom(record, {
      initialPersonId: person,
      initialOrganizationId: organization,
      initialProjectId: project,
      titleHint: hint,
    });
    setForm(next);
    setSnapshot(JSON.stringify(next));
    setError(null);
  }, [open, resetKey]);

  const set = <K extends keyof ReminderForm>(key: K, value: ReminderForm[K]) =>
    setForm((previous) => ({ ...previous, [key]: value }));
  const editing = reminder !== null;
  // Closed dialogs stay mounted in their hosts; they compute nothing.
  const warning = open ? reminderDueWarning(form.dueAt) : null;
  const dirty = JSON.stringify(form) !== snapshot;

  const requestClose = async (): Promise<boolean> => {
    if (!(await confirmDiscard(dirty, REMINDER_DISCARD_QUESTION))) return false;
    onClose();
    return true;
  };

  const contactNow = async () => {
    const personId = form.personIds[0];
    if (personId === undefined) return;
    if (await requestClose()) navigate('persons', `/persons?person=${personId}`);
  };

  const save = async () => {
    const built = buildReminderPayload(form, reminder, initialInteractionId);
    if (!built.ok) {
      setError(built.error);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const result = editing
        ? await updateReminder<T>(reminder.id, built.payload)
        : await createReminder<T>(built.payload);
      setSnapshot(JSON.stringify(form));
      onSuccess(result, editing ? '已更新提醒' : '已创建提醒');
    } catch (failure) {
      const message = errorText(failure, '保存提醒失败。');
      setError(message);
      onError?.(message);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      title={editing ? '编辑提醒' : '新增提醒'}
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-xl"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving} onClick={() => void save()}>
            {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
            {saving ? '保存中' : editing ? '保存提醒' : '创建提醒'}
          </button>
        </>
      }
    >
      <div className="reminder-dialog space-y-5">
        {error ? (
          <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {error}
          </p>
        ) : null}
        <div className="grid gap-4 sm:grid-cols-[minmax(0,1fr)_160px]">
          <label className="block space-y-1.5">
            <span className="text-sm font-medium text-ink-700">标题 *</span>
            <input
              className="app-input h-10"
              placeholder="例如：周末问候一下"
              value={form.title}
              onChange={(event) => set('title', event.target.value)}
            />
          </label>
          <label className="block space-y-1.5">
            <span className="text-sm font-medium text-ink-700">类型 *</span>
            <select
              className="app-input h-10"
              value={form.reminderType}
              onChange={(event) => set('reminderType', event.target.value)}
            >
              {REMINDER_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type}
                </option>
              ))}
            </select>
          </label>
        </div>
        <DateTimeField
          label="什么时候提醒"
          required
          value={form.dueAt}
          onChange={(value) => set('dueAt', value)}
          warning={warning ?? undefined}
        />
        <PersonPicker label="提醒谁" selectedIds={form.personIds} onChange={(next) => set('personIds', single(next))} />
        {form.personIds.length > 0 ? (
          <div className="flex items-center justify-between gap-3 rounded-xl border border-paper-200 bg-paper-50 px-4 py-2.5">
            <span className="text-sm text-ink-600">联系方式</span>
            <button type="button" className="app-button-secondary" onClick={() => void contactNow()}>
              <Phone className="h-4 w-4" />
              立即联系
            </button>
          </div>
        ) : null}
        <label className="block space-y-1.5">
          <span className="text-sm font-medium text-ink-700">提醒内容</span>
          <textarea
            className="app-input min-h-[88px]"
            placeholder="例如：问问近况，顺便约下次吃饭"
            value={form.notes}
            onChange={(event) => set('notes', event.target.value)}
          />
        </label>
        <details className="rounded-xl border border-paper-200 px-4 py-3">
          <summary className="cursor-pointer text-sm font-medium text-ink-700">更多信息</summary>
          <div className="mt-4 space-y-4">
            <OrganizationPicker
              label="关联组织"
              selectedIds={form.organizationIds}
              onChange={(next) => set('organizationIds', single(next))}
            />
            <ProjectPicker
              label="关联事项，高级"
              selectedIds={form.projectIds}
              onChange={(next) => set('projectIds', single(next))}
            />
          </div>
        </details>
      </div>
    </Modal>
  );
}
