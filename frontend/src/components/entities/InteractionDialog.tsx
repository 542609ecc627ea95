// "记录联系" / "编辑联系记录": records a contact with persons, organizations and projects,
// or edits one, and makes the reminder that "下次提醒我" asks for. The form is rebuilt from
// the record or the preselection each time the dialog opens; the caller closes it after a
// success.
import { createInteraction, createReminder, updateInteraction } from '../../api';
import type { Interaction } from '../../api/records';
import { errorText } from '../ui/errorText';
import { addOrUpdate, FormDialog, useFormDialog, type FormField, type SavingDialogProps } from '../ui/FormDialog';
import type { ToastTone } from '../ui/Toast';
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
  type InteractionPreset,
} from './activityForms';
import type { InteractionPayload } from '../../api/records.generated';

export const INTERACTION_DISCARD_QUESTION = '联系记录尚未保存，确定关闭？';

export interface InteractionDialogProps extends Omit<SavingDialogProps<Interaction>, 'onSuccess'> {
  interaction?: Interaction | null;
  initialPersonIds?: readonly number[];
  initialOrganizationIds?: readonly number[];
  initialProjectIds?: readonly number[];
  initialDate?: Date | string | null;
  /** The contact was saved. `tone` is "warning" when its follow-up reminder failed (the
   *  message says so), else "success". */
  onSuccess: (interaction: Interaction, message: string, tone: ToastTone) => void;
}

// The success message depends on the follow-up reminder too (interactionSuccessMessage).
const WORDS: Record<'add' | 'edit', { title: string; submitLabel: string }> = {
  add: { title: '记录联系', submitLabel: '记录联系' },
  edit: { title: '编辑联系记录', submitLabel: '保存联系记录' },
};

function instantKey(value: Date | string | null): string | null {
  if (value === null || value === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

// The form is rebuilt from the record and the preselection, the date as its instant.
interface ResetKey {
  record: Interaction | null;
  preset: InteractionPreset;
}

const formFor = ({ record, preset }: ResetKey) => interactionFormFrom(record, preset);

const FIELDS: readonly FormField<InteractionForm>[] = [
  {
    kind: 'row',
    className: 'grid gap-4 md:grid-cols-[minmax(0,1fr)_200px]',
    fields: [
      {
        kind: 'records',
        picker: 'persons',
        key: 'personIds',
        label: '联系对象',
        multiple: true,
        allowQuickCreate: true,
      },
      { kind: 'select', key: 'interactionType', label: '联系方式', required: true, options: INTERACTION_TYPES },
    ],
  },
  { kind: 'datetime', key: 'occurredAt', label: '联系时间', required: true },
  {
    kind: 'textarea',
    key: 'summary',
    label: '聊了什么',
    placeholder: '例如：微信聊了近况，约了下周一起吃饭',
    heightClassName: 'min-h-[88px]',
  },
  { kind: 'custom', name: 'mood', render: (form, set) => <MoodChoice form={form} set={set} /> },
  { kind: 'datetime', key: 'nextFollowUpAt', label: '下次提醒我', warning: interactionFollowUpWarning },
  {
    kind: 'more',
    fields: [
      { kind: 'text', key: 'title', label: '标题', placeholder: '可为空，保存时自动生成' },
      { kind: 'records', picker: 'organizations', key: 'organizationIds', label: '关联组织', multiple: true },
      { kind: 'records', picker: 'projects', key: 'projectIds', label: '关联事项，高级', multiple: true },
      {
        kind: 'textarea',
        key: 'nextAction',
        label: '下次想做什么',
        placeholder: '可选：下次想做什么',
        heightClassName: 'min-h-[64px]',
      },
      {
        kind: 'textarea',
        key: 'details',
        label: '详细内容',
        placeholder: '可选：更完整的背景和过程',
        heightClassName: 'min-h-[88px]',
      },
    ],
  },
];

function MoodChoice({
  form,
  set,
}: {
  form: InteractionForm;
  set: (key: 'mood', value: InteractionForm['mood']) => void;
}) {
  return (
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
  );
}

export function InteractionDialog({
  interaction = null,
  initialPersonIds = [],
  initialOrganizationIds = [],
  initialProjectIds = [],
  initialDate = null,
  ...caller
}: InteractionDialogProps) {
  const editing = interaction !== null;
  // The contact is saved whatever becomes of its reminder: a failure of the reminder is
  // reported with the contact's success, never as a failure to save it.
  const settle = async (result: Interaction, payload: InteractionPayload) => {
    const reminder = followUpReminderPayload(
      payload,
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
    caller.onSuccess(
      result,
      interactionSuccessMessage(editing, outcome),
      outcome.kind === 'failed' ? 'warning' : 'success',
    );
  };
  const dialog = useFormDialog({
    ...caller,
    resetKey: JSON.stringify({
      record: interaction,
      preset: { initialPersonIds, initialOrganizationIds, initialProjectIds, initialDate: instantKey(initialDate) },
    } satisfies ResetKey),
    formFor,
    discardQuestion: INTERACTION_DISCARD_QUESTION,
    build: buildInteractionPayload,
    send: addOrUpdate(interaction, createInteraction, updateInteraction),
    failure: '保存联系记录失败。',
    settle,
  });

  return (
    <FormDialog
      dialog={dialog}
      {...WORDS[editing ? 'edit' : 'add']}
      maxWidthClassName="max-w-3xl"
      className="interaction-dialog space-y-5"
      fields={FIELDS}
    />
  );
}
