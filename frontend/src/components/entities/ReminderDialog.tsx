// "新增提醒" / "编辑提醒": a dated reminder about one person, organization, project or
// interaction. The form is rebuilt each time the dialog opens; the caller closes it after
// a success.
import { Phone } from 'lucide-react';
import { createReminder, updateReminder } from '../../api';
import type { Reminder } from '../../api/records';
import { navigate } from '../../lib/uiStore';
import {
  addOrUpdate,
  FormDialog,
  useFormDialog,
  type AddOrEditWords,
  type FormField,
  type SavingDialogProps,
} from '../ui/FormDialog';
import {
  buildReminderPayload,
  REMINDER_TYPES,
  reminderDueWarning,
  reminderFormFrom,
  type ReminderForm,
  type ReminderPreset,
} from './activityForms';

export const REMINDER_DISCARD_QUESTION = '提醒尚未保存，确定关闭？';

export interface ReminderDialogProps extends SavingDialogProps<Reminder>, ReminderPreset {
  reminder?: Reminder | null;
}

const WORDS: AddOrEditWords = {
  add: { title: '新增提醒', submitLabel: '创建提醒', saved: '已创建提醒' },
  edit: { title: '编辑提醒', submitLabel: '保存提醒', saved: '已更新提醒' },
};

// The form is rebuilt from the record and the preselection; the contact a reminder
// follows only goes into what is sent.
interface ResetKey {
  record: Reminder | null;
  preset: Omit<ReminderPreset, 'initialInteractionId'>;
}

const formFor = ({ record, preset }: ResetKey) => reminderFormFrom(record, preset);

// The pickers hold at most one entry here.
const fields = (contactNow: () => void, status: string | null): readonly FormField<ReminderForm>[] => [
  {
    kind: 'row',
    className: 'grid gap-4 sm:grid-cols-[minmax(0,1fr)_160px]',
    fields: [
      { kind: 'text', key: 'title', label: '标题', required: true, placeholder: '例如：周末问候一下' },
      { kind: 'select', key: 'reminderType', label: '类型', required: true, options: REMINDER_TYPES },
    ],
  },
  {
    kind: 'datetime',
    key: 'dueAt',
    label: '什么时候提醒',
    required: true,
    warning: (form) => reminderDueWarning(form.dueAt, status),
  },
  { kind: 'records', picker: 'persons', key: 'personIds', label: '提醒谁', single: true },
  {
    kind: 'custom',
    name: 'contact',
    render: (form) =>
      form.personIds.length > 0 ? (
        <div className="flex items-center justify-between gap-3 rounded-xl border border-paper-200 bg-paper-50 px-4 py-2.5">
          <span className="text-sm text-ink-600">联系方式</span>
          <button type="button" className="app-button-secondary" onClick={contactNow}>
            <Phone className="h-4 w-4" />
            立即联系
          </button>
        </div>
      ) : null,
  },
  {
    kind: 'textarea',
    key: 'notes',
    label: '提醒内容',
    placeholder: '例如：问问近况，顺便约下次吃饭',
    heightClassName: 'min-h-[88px]',
  },
  {
    kind: 'more',
    fields: [
      { kind: 'records', picker: 'organizations', key: 'organizationIds', label: '关联组织', single: true },
      { kind: 'records', picker: 'projects', key: 'projectIds', label: '关联事项，高级', single: true },
    ],
  },
];

export function ReminderDialog({
  reminder = null,
  initialPersonId = null,
  initialOrganizationId = null,
  initialInteractionId = null,
  initialProjectId = null,
  titleHint = null,
  ...caller
}: ReminderDialogProps) {
  const words = WORDS[reminder ? 'edit' : 'add'];
  const dialog = useFormDialog({
    ...caller,
    resetKey: JSON.stringify({
      record: reminder,
      preset: { initialPersonId, initialOrganizationId, initialProjectId, titleHint },
    } satisfies ResetKey),
    formFor,
    discardQuestion: REMINDER_DISCARD_QUESTION,
    build: (form: ReminderForm) => buildReminderPayload(form, reminder, initialInteractionId),
    send: addOrUpdate(reminder, createReminder, updateReminder),
    failure: '保存提醒失败。',
    saved: words.saved,
  });

  const contactNow = async () => {
    const personId = dialog.form.personIds[0];
    if (personId === undefined) return;
    if (await dialog.requestClose()) navigate('persons', `/persons?person=${personId}`);
  };

  return (
    <FormDialog
      dialog={dialog}
      title={words.title}
      submitLabel={words.submitLabel}
      maxWidthClassName="max-w-xl"
      className="reminder-dialog space-y-5"
      fields={fields(() => void contactNow(), reminder?.status ?? null)}
    />
  );
}
