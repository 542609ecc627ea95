// The archives page's dialog for a new archive: an uploaded file or a Markdown text, for a
// chosen person; a configuration of the form dialog.
import { FileField } from '../../components/ui/FileField';
import { FormDialog, useFormDialog, type FormField } from '../../components/ui/FormDialog';
import { DISCARD_QUESTION } from '../../components/ui/RecordEditor';
import { ARCHIVE_FILE_ACCEPT } from '../../components/entities/archives/archiveRules';
import { buildArchiveEntry, EMPTY_ENTRY, failureText, type ArchiveEntry, type PersonOption } from './archiveFiles';
import type { ArchivesPageState } from './useArchivesPage';

// The person chosen by number; the names are the user's data, left untranslated.
function personField(persons: readonly PersonOption[]): FormField<ArchiveEntry> {
  const choices = persons.map((person) => ({ value: String(person.id), label: person.name, written: true }));
  return {
    kind: 'select',
    key: 'person',
    label: '选择关联人物',
    options: [{ value: '', label: '选择关联人物' }, ...choices],
  };
}

const FILE_FIELD: FormField<ArchiveEntry> = {
  kind: 'custom',
  name: 'file',
  render: (entry, set) => (
    <FileField label="档案文件" accept={ARCHIVE_FILE_ACCEPT} file={entry.file} onChoose={(file) => set('file', file)} />
  ),
};

const UPLOAD_FIELDS: readonly FormField<ArchiveEntry>[] = [
  { kind: 'text', key: 'title', label: '标题', placeholder: '标题，可留空使用文件名' },
  FILE_FIELD,
  { kind: 'text', key: 'notes', label: '备注', placeholder: '备注' },
];

const MARKDOWN_FIELDS: readonly FormField<ArchiveEntry>[] = [
  { kind: 'text', key: 'title', label: '标题', placeholder: '标题' },
  {
    kind: 'textarea',
    key: 'body',
    label: 'Markdown 正文',
    placeholder: 'Markdown 正文',
    heightClassName: 'min-h-[18rem] py-2 font-mono',
  },
];

export function ArchiveEntryDialog({ page }: { page: ArchivesPageState }) {
  const { dialog, setDialog, personOptions, create, created } = page;
  const kind = dialog ?? 'markdown';
  const form = useFormDialog({
    open: dialog !== null,
    onClose: () => setDialog(null),
    resetKey: JSON.stringify(dialog),
    formFor: () => EMPTY_ENTRY,
    discardQuestion: DISCARD_QUESTION,
    build: (entry: ArchiveEntry) => buildArchiveEntry(kind, entry),
    send: create,
    failure: failureText(null),
    settle: created,
  });
  return (
    <FormDialog
      dialog={form}
      title={kind === 'upload' ? '上传档案' : '创建 Markdown 档案'}
      maxWidthClassName="max-w-xl"
      submitLabel={kind === 'upload' ? '上传' : '保存'}
      submit={{ spinner: true }}
      className="space-y-3"
      fields={[personField(personOptions), ...(kind === 'upload' ? UPLOAD_FIELDS : MARKDOWN_FIELDS)]}
    />
  );
}
