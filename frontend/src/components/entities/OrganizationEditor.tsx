// "编辑组织": the seven fields of an organization. Closing with changes asks first.
import { updateOrganization } from '../../api';
import type { OrganizationRead } from '../../api/records';
import type { FormField } from '../ui/FormDialog';
import { EDITOR_TEXTAREA, RecordEditor, type RecordEditorKind, type RecordEditorProps } from '../ui/RecordEditor';

export interface OrganizationFields {
  name: string;
  type: string;
  industry: string;
  region: string;
  address: string;
  website: string;
  notes: string;
}

const FIELDS: readonly FormField<OrganizationFields>[] = [
  { kind: 'text', key: 'name', label: '名称', required: true },
  { kind: 'text', key: 'type', label: '类型' },
  { kind: 'text', key: 'industry', label: '行业' },
  { kind: 'text', key: 'region', label: '地区' },
  { kind: 'text', key: 'address', label: '地址', wide: true },
  { kind: 'text', key: 'website', label: '网站', wide: true },
  { kind: 'textarea', key: 'notes', label: '备注', heightClassName: EDITOR_TEXTAREA, rows: 4, wide: true },
];

export function organizationFields(organization: OrganizationRead | null): OrganizationFields {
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

// All seven fields go, the name trimmed.
const ORGANIZATION_EDITOR: RecordEditorKind<OrganizationRead, OrganizationFields> = {
  title: '编辑组织',
  maxWidthClassName: 'max-w-[672px]',
  className: 'organization-editor grid gap-4 sm:grid-cols-2',
  fields: FIELDS,
  toFields: organizationFields,
  texts: { blankName: '组织名称不能为空。', saved: '组织已更新。', failed: '组织更新失败。' },
  send: (organization, form, name) => updateOrganization(organization.id, { ...form, name }),
};

export function OrganizationEditor({
  organization,
  ...props
}: RecordEditorProps & { organization: OrganizationRead | null }) {
  return <RecordEditor kind={ORGANIZATION_EDITOR} record={organization} {...props} />;
}
