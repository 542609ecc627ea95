// The persons page's management dialog (organizations, tags and relationship types): which
// tab shows, the name being typed, the relationship type being renamed, the organization or
// tag opened in the dialog's drawer, and the writes it makes.
import { useState } from 'react';
import {
  createOrganization,
  createRelationshipType,
  createTag,
  deleteRelationshipType,
  updateRelationshipType,
} from '../../api';
import { confirmAction } from '../../components/ui/confirm';
import { confirmDiscard } from '../../components/ui/discard';
import type { ManagementTab, OrganizationRow } from './ManagementDialog';
import { pageErrorText } from './pageErrors';
import type { NamedRecord } from './usePersonEditor';
import { runBusy } from '../../lib/runBusy';

export const MANAGE_TABS: readonly ManagementTab[] = ['organizations', 'tags', 'relationships'];

export function manageTab(value: string | null): ManagementTab | null {
  return MANAGE_TABS.includes(value as ManagementTab) ? (value as ManagementTab) : null;
}

export interface References {
  organizations: OrganizationRow[];
  tags: NamedRecord[];
  relationshipTypes: (NamedRecord & { sort_order?: number })[];
}

// Edits of the held lists of organizations, tags and relationship types: a record just
// written shows at once.
export interface ReferenceEdits {
  editOrganizations: (edit: (items: OrganizationRow[]) => OrganizationRow[]) => void;
  editTags: (edit: (items: NamedRecord[]) => NamedRecord[]) => void;
  editRelationshipTypes: (edit: (items: References['relationshipTypes']) => References['relationshipTypes']) => void;
}

export interface ManagementOptions {
  references: ReferenceEdits;
  relationshipTypes: readonly NamedRecord[];
  setSaving: (saving: boolean) => void;
  setActionError: (error: string | null) => void;
  bump: () => void;
}

export function usePersonsManagement({
  references,
  relationshipTypes,
  setSaving,
  setActionError,
  bump,
}: ManagementOptions) {
  const [managementTab, setManagementTab] = useState<ManagementTab | null>(() =>
    manageTab(new URLSearchParams(window.location.search).get('manage')),
  );
  const [managementDraft, setManagementDraft] = useState('');
  const [editingTypeId, setEditingTypeId] = useState<number | null>(null);
  const [drawerOrganizationId, setDrawerOrganizationId] = useState<number | null>(null);
  const [drawerTagId, setDrawerTagId] = useState<number | null>(null);

  const openManagement = (tab: ManagementTab) => {
    setManagementTab(tab);
    setDrawerOrganizationId(null);
    setDrawerTagId(null);
    setManagementDraft('');
    setEditingTypeId(null);
  };
  const closeManagement = async () => {
    if (!(await confirmDiscard(managementDraft.trim() !== '', '输入的名称尚未保存，确定关闭？'))) return;
    setManagementTab(null);
    setManagementDraft('');
    setEditingTypeId(null);
    setDrawerOrganizationId(null);
    setDrawerTagId(null);
    if (new URLSearchParams(window.location.search).has('manage')) window.history.replaceState(null, '', '/persons');
  };
  const createInManagement = async () => {
    const name = managementDraft.trim();
    const blank = {
      organizations: '组织名称不能为空。',
      tags: '标签名称不能为空。',
      relationships: '关系类型名称不能为空。',
    };
    if (!managementTab) return;
    if (name === '') {
      setActionError(blank[managementTab]);
      return;
    }
    setActionError(null);
    await runBusy(
      setSaving,
      async () => {
        if (managementTab === 'organizations') {
          const organization = await createOrganization({ name });
          references.editOrganizations((items) => [organization, ...items]);
        } else if (managementTab === 'tags') {
          const tag = await createTag({ name, color: '#64748b' });
          references.editTags((items) => [tag, ...items]);
        } else if (editingTypeId !== null) {
          const renamed = await updateRelationshipType(editingTypeId, { name });
          references.editRelationshipTypes((items) => items.map((t) => (t.id === editingTypeId ? renamed : t)));
        } else {
          const created = await createRelationshipType({
            name,
            sort_order: relationshipTypes.length * 10 + 100,
          });
          references.editRelationshipTypes((items) => [...items, created]);
        }
        setManagementDraft('');
        setEditingTypeId(null);
        bump();
      },
      (failure) => setActionError(pageErrorText(failure)),
    );
  };
  const deleteType = async (type: NamedRecord) => {
    const yes = await confirmAction({
      message: `删除关系类型「${type.name}」？已使用这个名称的历史关系不会被删除。`,
      confirmLabel: '确认删除',
      danger: true,
    });
    if (!yes) return;
    await runBusy(
      setSaving,
      async () => {
        await deleteRelationshipType(type.id);
        references.editRelationshipTypes((items) => items.filter((t) => t.id !== type.id));
        if (editingTypeId === type.id) {
          setEditingTypeId(null);
          setManagementDraft('');
        }
        bump();
      },
      (failure) => setActionError(pageErrorText(failure)),
    );
  };

  return {
    managementTab,
    setManagementTab,
    managementDraft,
    setManagementDraft,
    editingTypeId,
    setEditingTypeId,
    drawerOrganizationId,
    setDrawerOrganizationId,
    drawerTagId,
    setDrawerTagId,
    openManagement,
    closeManagement,
    createInManagement,
    deleteType,
  };
}
