// "编辑组织": the seven fields of an organization. Closing with changes asks first.
import { updateOrganization } from '../../api';
import type { OrganizationRead } from '../../api/records';
import { RecordEditor, type EditorField, type RecordEditorKind, type RecordEditorProps } from '../ui/RecordEditor';

export interface OrganizationFields {
  name: string;
  type: string;
  industry: string;
  region: string;
  address: string;
  website: string;
  notes: string;
}

const FIELDS: readonly EditorField<OrganizationFields>[] = [
  { key: 'name', label: '名称 *' },
  { key: 'type', label: '类型' },
  { key: 'industry', label: '行业' },
  { key: 'region', label: '地区' },
  { key: 'address', label: '地址', wide: true },
  { key: 'website', label: '网站', wide: true },
  { key: 'notes', label: '备注', kind: 'textarea', wide: true },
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
