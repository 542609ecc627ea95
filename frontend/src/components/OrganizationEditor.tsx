// "编辑组织": the seven fields of an organization. Closing with changes asks first.
import { useEffect, useId, useState } from 'react';
import { updateOrganization } from '../api';
import { Modal } from './Modal';
import { confirmDiscard } from './discard';
import { errorText } from './errorText';

export interface OrganizationFields {
  name: string;
  type: string;
  industry: string;
  region: string;
  address: string;
  website: string;
  notes: string;
}

export interface OrganizationRecord {
  id: number;
  name?: string | null;
  type?: string | null;
  industry?: string | null;
  region?: string | null;
  address?: string | null;
  website?: string | null;
  notes?: string | null;
}

const FIELDS: { key: keyof OrganizationFields; label: string }[] = [
  { key: 'name', label: '名称 *' },
  { key: 'type', label: '类型' },
  { key: 'industry', label: '行业' },
  { key: 'region', label: '地区' },
  { key: 'address', label: '地址' },
  { key: 'website', label: '网站' },
];

export function organizationFields(organization: OrganizationRecord | null): OrganizationFields {
  return {
    name: organization?.name ?? '',
    type: organization?.type ?? '',
    industry: organization?.industry ?? '',
    region: organization?.region ?? '',
    address: organization?.address ?? '',
    website: organization?.website ?? '',
    notes: organization?.notes ?? '',
  };
}

export const DISCARD_QUESTION = '修改尚未保存，确定关闭编辑窗口？';

export function OrganizationEditor({
  organization,
  open,
  onClose,
  onSaved,
  onError,
}: {
  organization: OrganizationRecord | null;
  open: boolean;
  onClose: () => void;
  onSaved: (message: string) => void | Promise<void>;
  onError: (message: string) => void;
}) {
  const baseId = useId();
  const [form, setForm] = useState<OrganizationFields>(() => organizationFields(organization));
  const [initial, setInitial] = useState<OrganizationFields>(() => organizationFields(organization));
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return;
    const fields = organizationFields(organization);
    setForm(fields);
    setInitial(fields);
  }, [open, organization]);

  const dirty = (Object.keys(form) as (keyof OrganizationFields)[]).some((key) => form[key] !== initial[key]);

  const requestClose = async () => {
    if (await confirmDiscard(dirty, DISCARD_QUESTION)) onClose();
  };

  const save = async () => {
    if (!organization) return;
    const name = form.name.trim();
    if (name === '') {
      onError('组织名称不能为空。');
      return;
    }
    setSaving(true);
    try {
      await updateOrganization(organization.id, { ...form, name });
      setInitial({ ...form });
      onClose();
      await onSaved('组织已更新。');
    } catch (error) {
      onError(errorText(error, '组织更新失败。'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      title="编辑组织"
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-[672px]"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving} onClick={() => void save()}>
            保存
          </button>
        </>
      }
    >
      <div className="organization-editor grid gap-4 sm:grid-cols-2">
        {FIELDS.map(({ key, label }) => (
          <label
            key={key}
            htmlFor={`${baseId}-${key}`}
            className={`space-y-1.5 ${key === 'address' || key === 'website' ? 'sm:col-span-2' : ''}`}
          >
            <span className="block text-sm font-medium text-ink-700">{label}</span>
            <input
              id={`${baseId}-${key}`}
              className="app-input"
              value={form[key]}
              onChange={(event) => setForm((previous) => ({ ...previous, [key]: event.target.value }))}
            />
          </label>
        ))}
        <label htmlFor={`${baseId}-notes`} className="space-y-1.5 sm:col-span-2">
          <span className="block text-sm font-medium text-ink-700">备注</span>
          <textarea
            id={`${baseId}-notes`}
            rows={4}
            className="app-input min-h-[96px] py-2"
            value={form.notes}
            onChange={(event) => setForm((previous) => ({ ...previous, notes: event.target.value }))}
          />
        </label>
      </div>
    </Modal>
  );
}
