// The basic fields of a person, edited over the person detail without leaving the page.
import { useEffect, useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { getPerson, updatePerson } from '../../api';
import { confirmDiscard } from '../../components/ui/discard';
import { mergeSocialAccounts } from '../../components/entities/socialAccounts';
import { Modal } from '../../components/ui/Modal';
import { type SocialAccount } from '../../api/records.generated';
import { navigate } from '../../lib/uiStore';
import { EMPTY_FIELDS, quickEditPayload, type QuickEditFields } from './quickEdit';
import { runBusy } from '../../lib/runBusy';

export interface QuickPersonEditDialogProps {
  personId: number | null;
  personName: string;
  onClose: () => void;
  onSaved: () => void;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function QuickPersonEditDialog({ personId, personName, onClose, onSaved }: QuickPersonEditDialogProps) {
  const [fields, setFields] = useState<QuickEditFields>(EMPTY_FIELDS);
  const [loaded, setLoaded] = useState<QuickEditFields>(EMPTY_FIELDS);
  const [accounts, setAccounts] = useState<SocialAccount[]>([]);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (personId === null) return undefined;
    let live = true;
    setLoading(true);
    setError(null);
    setFields(EMPTY_FIELDS);
    setLoaded(EMPTY_FIELDS);
    getPerson<Record<string, unknown>>(personId)
      .then((person) => {
        if (!live) return;
        const next = {
          name: text(person.name),
          title: text(person.title),
          phone: text(person.phone),
          email: text(person.email),
          city: text(person.city),
          notes: text(person.notes),
        };
        setFields(next);
        setLoaded(next);
        setAccounts(
          mergeSocialAccounts(person.social_accounts as Parameters<typeof mergeSocialAccounts>[0], {
            wechat: text(person.wechat) || null,
            telegram: text(person.telegram) || null,
            whatsapp: text(person.whatsapp) || null,
          }),
        );
      })
      .catch(() => live && setError('加载人物信息失败'))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [personId]);

  const save = async () => {
    if (personId === null) return;
    if (fields.name.trim() === '') {
      setError('姓名不能为空');
      return;
    }
    setError(null);
    await runBusy(
      setSaving,
      async () => {
        await updatePerson(personId, quickEditPayload(fields, accounts));
        onSaved();
      },
      (failure) => setError(failure instanceof Error && failure.message ? failure.message : '保存失败'),
    );
  };

  // Closing with changed fields asks first; saving closes without asking.
  const dirty = (Object.keys(fields) as (keyof QuickEditFields)[]).some((key) => fields[key] !== loaded[key]);
  const requestClose = async () => {
    if (saving) return;
    if (await confirmDiscard(dirty, '修改尚未保存，确定关闭编辑窗口？')) onClose();
  };

  const field = (key: keyof QuickEditFields, label: string, type = 'text') => (
    <label className="grid gap-1 text-sm">
      <span className="font-medium text-ink-700">{label}</span>
      <input
        className="app-input"
        type={type}
        value={fields[key]}
        onChange={(event) => setFields({ ...fields, [key]: event.target.value })}
      />
    </label>
  );

  return (
    <Modal
      open={personId !== null}
      title={`编辑 · ${personName}`}
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-lg"
      zIndexClassName="z-[80]"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving || loading} onClick={() => void save()}>
            {saving ? '保存中…' : '保存'}
          </button>
        </>
      }
    >
      {loading ? (
        <div className="flex justify-center py-8">
          <span className="today-spinner" aria-label="加载中" />
        </div>
      ) : (
        <div className="grid gap-3">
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
                const id = personId;
                if (!(await confirmDiscard(dirty, '修改尚未保存，确定关闭编辑窗口？'))) return;
                onClose();
                navigate('persons', `/persons?person=${id}`);
              }}
            >
              前往相识编辑完整信息
            </button>
          </div>
          {error ? <p className="rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700">{error}</p> : null}
          {field('name', '姓名')}
          {field('title', '身份/职位')}
          <div className="grid gap-3 sm:grid-cols-2">
            {field('phone', '手机', 'tel')}
            {field('email', '邮箱', 'email')}
          </div>
          {field('city', '城市')}
          <label className="grid gap-1 text-sm">
            <span className="font-medium text-ink-700">备注</span>
            <textarea
              className="app-input h-auto py-2"
              rows={3}
              value={fields.notes}
              onChange={(event) => setFields({ ...fields, notes: event.target.value })}
            />
          </label>
        </div>
      )}
    </Modal>
  );
}
