// The basic fields of a person, edited over the person detail without leaving the page; a
// configuration of the form dialog over the person as loaded.
import { useEffect, useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { useQueryClient } from '@tanstack/react-query';
import { updatePerson } from '../../api';
import { personQuery } from '../../api/queries';
import { mergeSocialAccounts } from '../../components/entities/socialAccounts';
import { FormDialog, useFormDialog, type FormDialogState, type FormField } from '../../components/ui/FormDialog';
import { DISCARD_QUESTION } from '../../components/ui/RecordEditor';
import { type SocialAccount } from '../../api/records.generated';
import { navigate } from '../../lib/uiStore';
import { buildQuickEdit, EMPTY_FIELDS, type QuickEditFields } from './quickEdit';

export interface QuickPersonEditDialogProps {
  personId: number | null;
  personName: string;
  onClose: () => void;
  onSaved: () => void;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

// The person as loaded: the form starts from its fields; its accounts go back unchanged.
interface Loaded {
  fields: QuickEditFields;
  accounts: SocialAccount[];
}

function Notice({ dialog, personId }: { dialog: FormDialogState<QuickEditFields>; personId: number }) {
  return (
    <div className="rounded-xl border border-amber-200 bg-amber-50 p-3 text-xs text-amber-800">
      <p className="flex items-center gap-1.5 font-semibold">
        <TriangleAlert className="h-3.5 w-3.5" aria-hidden />
        此处仅支持编辑基础信息
      </p>
      <p className="mt-1">如需编辑头像、关系类型、社交账号、重要性等详细信息，请到相识模块进行完整编辑。</p>
      <button
        type="button"
        className="mt-2 font-semibold text-amber-900 underline-offset-2 hover:underline"
        onClick={async () => {
          if (await dialog.requestClose()) navigate('persons', `/persons?person=${personId}`);
        }}
      >
        前往相识编辑完整信息
      </button>
    </div>
  );
}

const LOADING: FormField<QuickEditFields> = {
  kind: 'custom',
  name: 'loading',
  render: () => (
    <div className="flex justify-center py-8">
      <span className="today-spinner" aria-label="加载中" />
    </div>
  ),
};

const FIELDS: readonly FormField<QuickEditFields>[] = [
  { kind: 'text', key: 'name', label: '姓名' },
  { kind: 'text', key: 'title', label: '身份/职位' },
  {
    kind: 'row',
    className: 'grid gap-3 sm:grid-cols-2',
    fields: [
      { kind: 'text', key: 'phone', label: '手机', inputType: 'tel' },
      { kind: 'text', key: 'email', label: '邮箱', inputType: 'email' },
    ],
  },
  { kind: 'text', key: 'city', label: '城市' },
  { kind: 'textarea', key: 'notes', label: '备注', placeholder: '', heightClassName: 'min-h-[5rem] py-2' },
];

export function QuickPersonEditDialog({ personId, personName, onClose, onSaved }: QuickPersonEditDialogProps) {
  const client = useQueryClient();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    if (personId === null) return undefined;
    let live = true;
    setLoaded(null);
    setLoadError(null);
    client
      .fetchQuery(personQuery(personId))
      .then((person) => {
        if (!live) return;
        setLoaded({
          fields: {
            name: text(person.name),
            title: text(person.title),
            phone: text(person.phone),
            email: text(person.email),
            city: text(person.city),
            notes: text(person.notes),
          },
          accounts: mergeSocialAccounts(person.social_accounts, {
            wechat: text(person.wechat) || null,
            telegram: text(person.telegram) || null,
            whatsapp: text(person.whatsapp) || null,
          }),
        });
      })
      .catch(() => live && setLoadError('加载人物信息失败'));
    return () => {
      live = false;
    };
  }, [client, personId]);

  const loading = personId !== null && loaded === null && loadError === null;
  const dialog = useFormDialog({
    open: personId !== null,
    onClose,
    // The form starts again from the person once it has loaded.
    resetKey: JSON.stringify(loaded?.fields ?? EMPTY_FIELDS),
    formFor: (fields: QuickEditFields) => fields,
    discardQuestion: DISCARD_QUESTION,
    build: (fields) => (loaded ? buildQuickEdit(fields, loaded.accounts) : { ok: false, error: '加载人物信息失败' }),
    send: (payload) => updatePerson(personId ?? 0, payload),
    failure: '保存失败',
    settle: onSaved,
  });

  const notice: FormField<QuickEditFields> = {
    kind: 'custom',
    name: 'notice',
    render: () => (personId === null ? null : <Notice dialog={dialog} personId={personId} />),
  };
  const failed: FormField<QuickEditFields> = {
    kind: 'custom',
    name: 'load-error',
    render: () => <p className="rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700">{loadError}</p>,
  };
  return (
    <FormDialog
      dialog={dialog}
      title={`编辑 · ${personName}`}
      maxWidthClassName="max-w-lg"
      zIndexClassName="z-[80]"
      submitLabel="保存"
      submit={{ busyLabel: '保存中…', disabled: loading }}
      className="grid gap-3"
      fields={loading ? [LOADING] : [notice, ...(loadError ? [failed] : []), ...FIELDS]}
    />
  );
}
