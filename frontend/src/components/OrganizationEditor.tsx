// "编辑组织": the seven fields of an organization. Closing with changes asks first.
import { useId } from 'react';
import { updateOrganization } from '../api';
import { RecordEditorModal, useRecordEditor } from './RecordEditor';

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

const ORGANIZATION_TEXTS = { blankName: '组织名称不能为空。', saved: '组织已更新。', failed: '组织更新失败。' };

// All seven fields go, the name trimmed.
const sendOrganization = (organization: OrganizationRecord, form: OrganizationFields, name: string) =>
  updateOrganization(organization.id, { ...form, name });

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
  const editor = useRecordEditor({
    record: organization,
    open,
    toFields: organizationFields,
    texts: ORGANIZATION_TEXTS,
    send: sendOrganization,
    onClose,
    onSaved,
    onError,
  });
  const { form, setField } = editor;

  return (
    <RecordEditorModal title="编辑组织" open={open} maxWidthClassName="max-w-[672px]" editor={editor}>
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
              onChange={(event) => setField(key, event.target.value)}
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
            onChange={(event) => setField('notes', event.target.value)}
          />
        </label>
      </div>
    </RecordEditorModal>
  );
}
