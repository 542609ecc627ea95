// "相识": the address book. A searchable, filtered, paged list of persons with contact
// buttons, the editor, the detail, the contacts import, batch edits over a selection that
// spans pages, deletion, and the management of organizations, tags and relationship
// types. Addresses: ?new=true, ?person={id}, ?focus=stale, ?manage={tab}.
import { X } from 'lucide-react';
import { ContactsImportDialog } from '../../components/contactsImport';
import { DeleteDialog } from '../../components/DeleteDialog';
import { OrganizationDrawer } from '../../components/OrganizationDrawer';
import { TagDrawer } from '../../components/TagDrawer';
import { PersonDetailDialog } from '../../components/personDetail';
import { BatchDialog } from './BatchDialog';
import { ManagementDialog } from './ManagementDialog';
import { PersonEditor } from './PersonEditor';
import { PersonsList } from './PersonsList';
import { PersonsToolbar } from './PersonsToolbar';
import { usePersonsPage } from './usePersonsPage';

export default function PersonsPage() {
  const persons = usePersonsPage();
  const {
    actionError,
    setActionError,
    notice,
    setNotice,
    selection,
    deleteTarget,
    setDeleteTarget,
    saving,
    bump,
    organizations,
    tags,
    relationshipTypes,
    relationTypes,
    profile,
    detailOpen,
    banner,
    editor,
    management,
    importState,
    closeDetail,
    refreshDetail,
    editFromDetail,
    confirmDelete,
    batchOpen,
    batch,
    setBatch,
    batchError,
    batchSaving,
    closeBatch,
    runBatch,
  } = persons;
  return (
    <div className="persons-page" data-testid="persons-page">
      {/* Dialogs stay outside the spaced column: a fixed layer must not take its margin. */}
      <div className="space-y-5">
        <PersonsToolbar persons={persons} />

        {banner ? (
          <div
            role="alert"
            className="flex items-start justify-between gap-3 rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700"
          >
            <span>{banner}</span>
            {actionError ? (
              <button type="button" aria-label="关闭提示" onClick={() => setActionError(null)}>
                <X className="h-4 w-4" />
              </button>
            ) : null}
          </div>
        ) : null}
        {notice ? (
          <div
            role="status"
            className="flex items-start justify-between gap-3 rounded-xl border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm text-emerald-700"
          >
            <span>{notice}</span>
            <button type="button" aria-label="关闭提示" onClick={() => setNotice(null)}>
              <X className="h-4 w-4" />
            </button>
          </div>
        ) : null}

        <PersonsList persons={persons} />
      </div>

      <ManagementDialog
        tab={management.managementTab}
        onClose={() => void management.closeManagement()}
        saving={saving}
        organizations={organizations}
        tags={tags}
        relationshipTypes={relationshipTypes}
        draft={management.managementDraft}
        onDraft={management.setManagementDraft}
        editingTypeId={management.editingTypeId}
        onCreate={() => void management.createInManagement()}
        onEditType={(type) => {
          management.setEditingTypeId(type.id);
          management.setManagementDraft(type.name);
        }}
        onDeleteType={(type) => void management.deleteType(type)}
        onOpenOrganization={management.setDrawerOrganizationId}
        onOpenTag={management.setDrawerTagId}
        embedded={
          management.managementTab === 'organizations' && management.drawerOrganizationId !== null ? (
            <OrganizationDrawer
              organizationId={management.drawerOrganizationId}
              open
              embedded
              onClose={() => management.setDrawerOrganizationId(null)}
              onRefreshGraph={bump}
            />
          ) : management.managementTab === 'tags' && management.drawerTagId !== null ? (
            <TagDrawer
              tagId={management.drawerTagId}
              open
              embedded
              onClose={() => management.setDrawerTagId(null)}
              onRefreshGraph={bump}
            />
          ) : null
        }
      />
      <PersonDetailDialog
        profile={profile}
        open={detailOpen}
        onClose={closeDetail}
        onEdit={editFromDetail}
        onRefresh={refreshDetail}
        onOpenOrganization={management.setDrawerOrganizationId}
        onOpenTag={management.setDrawerTagId}
      />
      {/* Opened from the detail: a drawer of its own, unless the management dialog shows it. */}
      <OrganizationDrawer
        organizationId={management.drawerOrganizationId}
        open={management.drawerOrganizationId !== null && management.managementTab !== 'organizations'}
        onClose={() => management.setDrawerOrganizationId(null)}
        onRefreshGraph={bump}
      />
      <TagDrawer
        tagId={management.drawerTagId}
        open={management.drawerTagId !== null && management.managementTab !== 'tags'}
        onClose={() => management.setDrawerTagId(null)}
        onRefreshGraph={bump}
      />
      <PersonEditor editor={editor} organizations={organizations} tags={tags} relationTypes={relationTypes} />
      <BatchDialog
        open={batchOpen}
        count={selection.size}
        selection={[...selection]}
        settings={batch}
        onChange={setBatch}
        error={batchError}
        running={batchSaving}
        organizations={organizations}
        tags={tags}
        relationTypes={relationTypes}
        onRun={() => void runBatch()}
        onClose={() => void closeBatch()}
      />
      <ContactsImportDialog state={importState} />
      <DeleteDialog
        open={deleteTarget !== null}
        title="删除人物"
        description="此操作无法撤销。"
        deleting={deleteTarget?.deleting ?? false}
        busyLabel="正在删除"
        spinner
        zIndexClassName="z-[80]"
        onClose={() => {
          if (!deleteTarget?.deleting) setDeleteTarget(null);
        }}
        onCancel={() => setDeleteTarget(null)}
        onConfirm={() => void confirmDelete()}
      >
        <div className="space-y-3">
          <p className="text-sm text-ink-700">{`确定删除人物“${deleteTarget?.person.name ?? ''}”吗？`}</p>
          {deleteTarget?.error ? (
            <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {deleteTarget.error}
            </p>
          ) : null}
        </div>
      </DeleteDialog>
    </div>
  );
}
