// The persons page's dialogs and drawers: the management of organizations, tags and
// relationship types (with the drawer it embeds), the detail and the drawers it opens, the
// editor, the batch edit, the contacts import and the question before a deletion.
import { ContactsImportDialog } from '../../components/entities/contactsImport/ContactsImportDialog';
import { DeleteDialog } from '../../components/ui/DeleteDialog';
import { OrganizationDrawer } from '../../components/entities/OrganizationDrawer';
import { TagDrawer } from '../../components/entities/TagDrawer';
import { PersonDetailDialog } from '../../components/entities/personDetail/PersonDetailDialog';
import { BatchDialog } from './BatchDialog';
import { ManagementDialog } from './ManagementDialog';
import { PersonEditor } from './PersonEditor';
import type { PersonsPageState } from './usePersonsPage';

export function PersonsDialogs({ persons }: { persons: PersonsPageState }) {
  return (
    <>
      <ManagementDialog
        tab={persons.management.managementTab}
        onClose={() => void persons.management.closeManagement()}
        saving={persons.saving}
        organizations={persons.organizations}
        tags={persons.tags}
        relationshipTypes={persons.relationshipTypes}
        draft={persons.management.managementDraft}
        onDraft={persons.management.setManagementDraft}
        editingTypeId={persons.management.editingTypeId}
        onCreate={() => void persons.management.createInManagement()}
        onEditType={(type) => {
          persons.management.setEditingTypeId(type.id);
          persons.management.setManagementDraft(type.name);
        }}
        onDeleteType={(type) => void persons.management.deleteType(type)}
        onOpenOrganization={persons.management.setDrawerOrganizationId}
        onOpenTag={persons.management.setDrawerTagId}
        embedded={
          persons.management.managementTab === 'organizations' && persons.management.drawerOrganizationId !== null ? (
            <OrganizationDrawer
              organizationId={persons.management.drawerOrganizationId}
              open
              embedded
              onClose={() => persons.management.setDrawerOrganizationId(null)}
              onRefreshGraph={persons.bump}
            />
          ) : persons.management.managementTab === 'tags' && persons.management.drawerTagId !== null ? (
            <TagDrawer
              tagId={persons.management.drawerTagId}
              open
              embedded
              onClose={() => persons.management.setDrawerTagId(null)}
              onRefreshGraph={persons.bump}
            />
          ) : null
        }
      />
      <PersonDetailDialog
        {...persons.detailDialog}
        onOpenOrganization={persons.management.setDrawerOrganizationId}
        onOpenTag={persons.management.setDrawerTagId}
      />
      {/* Opened from the detail: a drawer of its own, unless the management dialog shows it. */}
      <OrganizationDrawer
        organizationId={persons.management.drawerOrganizationId}
        open={persons.management.drawerOrganizationId !== null && persons.management.managementTab !== 'organizations'}
        onClose={() => persons.management.setDrawerOrganizationId(null)}
        onRefreshGraph={persons.bump}
      />
      <TagDrawer
        tagId={persons.management.drawerTagId}
        open={persons.management.drawerTagId !== null && persons.management.managementTab !== 'tags'}
        onClose={() => persons.management.setDrawerTagId(null)}
        onRefreshGraph={persons.bump}
      />
      <PersonEditor
        editor={persons.editor}
        organizations={persons.organizations}
        tags={persons.tags}
        relationTypes={persons.relationTypes}
      />
      <BatchDialog
        open={persons.batchOpen}
        count={persons.selection.size}
        selection={[...persons.selection]}
        settings={persons.batch}
        onChange={persons.setBatch}
        error={persons.batchError}
        running={persons.batchSaving}
        organizations={persons.organizations}
        tags={persons.tags}
        relationTypes={persons.relationTypes}
        onRun={() => void persons.runBatch()}
        onClose={() => void persons.closeBatch()}
      />
      <ContactsImportDialog state={persons.importState} />
      <DeleteDialog
        open={persons.deleteTarget !== null}
        title="删除人物"
        description="此操作无法撤销。"
        deleting={persons.deleteTarget?.deleting ?? false}
        busyLabel="正在删除"
        spinner
        zIndexClassName="z-[80]"
        onClose={() => {
          if (!persons.deleteTarget?.deleting) persons.setDeleteTarget(null);
        }}
        onCancel={() => persons.setDeleteTarget(null)}
        onConfirm={() => void persons.confirmDelete()}
      >
        <div className="space-y-3">
          <p className="text-sm text-ink-700">
            确定删除人物“<span translate="no">{persons.deleteTarget?.person.name}</span>”吗？
          </p>
          {persons.deleteTarget?.error ? (
            <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {persons.deleteTarget.error}
            </p>
          ) : null}
        </div>
      </DeleteDialog>
    </>
  );
}
