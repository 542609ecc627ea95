// The archives page's dialog for a new archive: an uploaded file or a Markdown text, for a
// chosen person.
import { FileField } from '../../components/ui/FileField';
import { Modal } from '../../components/ui/Modal';
import { FormFooter } from '../../components/ui/FormFooter';
import { ARCHIVE_FILE_ACCEPT } from '../../components/entities/archives/archiveRules';
import { RecordSelect } from '../../components/ui/RecordSelect';
import type { ArchivesPageState } from './useArchivesPage';

export function ArchiveEntryDialog({ page }: { page: ArchivesPageState }) {
  const { dialog, setDialog, saving, submit, personOptions, message, entry, setEntryField } = page;
  return (
    <Modal
      open={dialog !== null}
      title={dialog === 'upload' ? '上传档案' : '创建 Markdown 档案'}
      onClose={() => setDialog(null)}
      maxWidthClassName="max-w-xl"
      footer={
        <FormFooter
          saving={saving}
          onCancel={() => setDialog(null)}
          onSave={() => void submit()}
          label={dialog === 'upload' ? '上传' : '保存'}
          spinner
        />
      }
    >
      <div className="space-y-3">
        <RecordSelect
          label="选择关联人物"
          className="app-input h-10 w-full"
          value={entry.person}
          onChange={(value) => setEntryField('person', value)}
          empty="选择关联人物"
          records={personOptions}
        />
        <input
          className="app-input h-10 w-full"
          placeholder={dialog === 'upload' ? '标题，可留空使用文件名' : '标题'}
          value={entry.title}
          onChange={(event) => setEntryField('title', event.target.value)}
        />
        {dialog === 'upload' ? (
          <>
            <FileField
              label="档案文件"
              accept={ARCHIVE_FILE_ACCEPT}
              file={entry.file}
              onChoose={(file) => setEntryField('file', file)}
            />
            <input
              className="app-input h-10 w-full"
              placeholder="备注"
              value={entry.notes}
              onChange={(event) => setEntryField('notes', event.target.value)}
            />
          </>
        ) : (
          <textarea
            className="app-input !h-auto w-full py-2 font-mono"
            rows={12}
            placeholder="Markdown 正文"
            value={entry.body}
            onChange={(event) => setEntryField('body', event.target.value)}
          />
        )}
        {message ? (
          <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
            {message}
          </div>
        ) : null}
      </div>
    </Modal>
  );
}
