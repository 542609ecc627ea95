// The panel's dialogs: the full-screen preview, a new archive (a file or Markdown) and the
// question before deleting one.
import { DeleteDialog } from '../../ui/DeleteDialog';
import { FormFooter } from '../../ui/FormFooter';
import { FileField } from '../../ui/FileField';
import { Modal } from '../../ui/Modal';
import { ArchivePreviewBody } from './ArchivePreviewBody';
import { ARCHIVE_FILE_ACCEPT } from './archiveRules';
import type { ArchivePanelState } from './useArchivePanel';

export function ArchivePanelDialogs({ panel }: { panel: ArchivePanelState }) {
  const {
    selected,
    shown,
    fullScreen,
    setFullScreen,
    entry,
    setEntry,
    saving,
    saveEntry,
    title,
    setTitle,
    body,
    setBody,
    notes,
    setNotes,
    file,
    setFile,
    fileInput,
    error,
    deleteTarget,
    setDeleteTarget,
    deleting,
    deleteError,
    confirmDelete,
  } = panel;
  return (
    <>
      <Modal
        open={fullScreen && selected !== null}
        title={selected?.title || '资料预览'}
        description={selected?.file_name || '应用内完整预览'}
        onClose={() => setFullScreen(false)}
        maxWidthClassName="max-w-[1180px]"
      >
        <div style={{ height: 'max(520px, calc(100vh - 180px))' }}>
          {selected && shown ? <ArchivePreviewBody archiveId={selected.id} preview={shown} fullScreen /> : null}
        </div>
      </Modal>

      <Modal
        open={entry !== null}
        title={entry === 'upload' ? '上传资料' : '创建 Markdown 资料'}
        onClose={() => setEntry(null)}
        maxWidthClassName="max-w-xl"
        zIndexClassName="z-[60]"
        footer={
          <FormFooter saving={saving} onCancel={() => setEntry(null)} onSave={() => void saveEntry()} label="保存" />
        }
      >
        <div className="space-y-3">
          <input
            className="app-input h-10 w-full"
            placeholder="标题"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
          />
          {entry === 'upload' ? (
            <FileField
              label="档案文件"
              accept={ARCHIVE_FILE_ACCEPT}
              file={file}
              onChoose={setFile}
              inputRef={fileInput}
            />
          ) : (
            <textarea
              className="app-input !h-auto w-full py-2 font-mono"
              rows={10}
              placeholder="Markdown 正文"
              value={body}
              onChange={(e) => setBody(e.target.value)}
            />
          )}
          <input
            className="app-input h-10 w-full"
            placeholder="备注"
            value={notes}
            onChange={(e) => setNotes(e.target.value)}
          />
          {error ? (
            <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {error}
            </div>
          ) : null}
        </div>
      </Modal>

      <DeleteDialog
        open={deleteTarget !== null}
        title="删除人物资料"
        description="本地保存的附件文件也会被删除，此操作无法撤销。"
        deleting={deleting}
        busyLabel="正在删除"
        zIndexClassName="z-[80]"
        onClose={() => {
          if (!deleting) setDeleteTarget(null);
        }}
        onCancel={() => setDeleteTarget(null)}
        onConfirm={() => void confirmDelete()}
      >
        <p className="text-sm text-ink-700">
          确定删除“<span translate="no">{deleteTarget?.title}</span>”吗？
        </p>
        {deleteError ? (
          <div
            role="alert"
            className="mt-3 rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700"
          >
            {deleteError}
          </div>
        ) : null}
      </DeleteDialog>
    </>
  );
}
