// "人物资料": one person's archives inside the person detail. Lists them, previews the
// selected one, adds text or file archives, parses one and applies chosen values to the
// person.
import { useMemo, useRef, useState } from 'react';
import { FileText, Upload } from 'lucide-react';
import {
  applyArchiveToPerson,
  createTextArchive,
  createUploadArchive,
  deleteArchive,
  getPerson,
  listArchives,
  parseArchive,
  previewArchive,
} from '../../api';
import { useLoader } from '../../lib/useLoader';
import { ArchiveBrowser } from './ArchiveBrowser';
import { ArchivePanelDialogs, type EntryDialog } from './ArchivePanelDialogs';
import {
  defaultSelectedFields,
  failureText,
  suggestionRows,
  type ArchiveApplyResult,
  type ArchivePreview,
  type PersonArchive,
  type PersonRecord,
} from './archiveRules';
import { ArchiveSuggestions, type FieldChoice } from './ArchiveSuggestions';

export interface ArchivePanelProps {
  personId: number;
  archives: readonly PersonArchive[];
  onRefresh: () => Promise<unknown> | void;
}

export function ArchivePanel({ personId, archives: given, onRefresh }: ArchivePanelProps) {
  // The person profile's answer carries no archives, so the panel asks for this person's
  // own; the list it was given shows until they arrive.
  const own = useLoader(() => listArchives<PersonArchive>({ person_id: personId, limit: 200 }), [personId]);
  const archives = own.data?.items ?? given;
  const [selectedId, setSelectedId] = useState<number | null>(archives[0]?.id ?? null);
  // An archive the panel holds newer than the list (just parsed or applied).
  const [fresh, setFresh] = useState<PersonArchive | null>(null);
  const [entry, setEntry] = useState<EntryDialog>(null);
  const [fullScreen, setFullScreen] = useState(false);
  const [deleteTarget, setDeleteTarget] = useState<PersonArchive | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [notes, setNotes] = useState('');
  const [body, setBody] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fieldChoice, setFieldChoice] = useState<FieldChoice | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  // The selection falls back to the first archive whenever it is not in the list.
  const listed = archives.find((a) => a.id === selectedId);
  const effectiveId = listed ? selectedId : (archives[0]?.id ?? null);
  const selected = useMemo(() => {
    if (effectiveId === null) return null;
    if (fresh && fresh.id === effectiveId) return fresh;
    return archives.find((a) => a.id === effectiveId) ?? null;
  }, [archives, effectiveId, fresh]);

  const person = useLoader(() => getPerson<PersonRecord>(personId).catch(() => null), [personId, own.data]);
  const preview = useLoader(
    () => (effectiveId === null ? Promise.resolve(null) : previewArchive<ArchivePreview>(effectiveId)),
    [effectiveId],
  );

  const rows = useMemo(() => suggestionRows(selected, person.data), [selected, person.data]);
  // The choice of fields starts anew for every archive and person shown.
  const choiceKey = `${selected?.id ?? ''}:${selected?.parse_status ?? ''}:${person.data ? 1 : 0}:${rows.length}`;
  const chosen =
    fieldChoice && fieldChoice.for === choiceKey
      ? fieldChoice
      : { for: choiceKey, keys: defaultSelectedFields(rows), overwrite: false };

  const refresh = async () => {
    own.reload();
    await onRefresh();
    setTitle('');
    setNotes('');
    setBody('');
    setFile(null);
    if (fileInput.current) fileInput.current.value = '';
  };

  const select = (archive: PersonArchive) => {
    setFresh(archive);
    setSelectedId(archive.id);
  };

  const saveEntry = async () => {
    setError(null);
    if (entry === 'upload') {
      if (!file) {
        setError('请选择档案文件。');
        return;
      }
      setSaving(true);
      try {
        const created = await createUploadArchive<PersonArchive>({
          person_id: personId,
          title: title.trim() || undefined,
          notes: notes.trim() || undefined,
          file,
        });
        select(created);
        setEntry(null);
        await refresh();
      } catch (failure) {
        setError(failureText(failure, '上传档案失败。'));
      } finally {
        setSaving(false);
      }
      return;
    }
    if (title.trim() === '' || body.trim() === '') {
      setError('请填写标题和正文。');
      return;
    }
    setSaving(true);
    try {
      const created = await createTextArchive<PersonArchive>({
        person_id: personId,
        title: title.trim(),
        content_text: body,
        notes: notes.trim() || null,
      });
      select(created);
      setEntry(null);
      await refresh();
    } catch (failure) {
      setError(failureText(failure, '保存档案失败。'));
    } finally {
      setSaving(false);
    }
  };

  const parse = async () => {
    if (!selected) return;
    setSaving(true);
    setError(null);
    try {
      select(await parseArchive<PersonArchive>(selected.id));
      await refresh();
    } catch (failure) {
      setError(failureText(failure, '档案解析失败。'));
    } finally {
      setSaving(false);
    }
  };

  const apply = async () => {
    if (!selected) return;
    if (chosen.keys.length === 0) {
      setError('请选择要应用的字段。');
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const result = await applyArchiveToPerson<ArchiveApplyResult>(selected.id, {
        selected_fields: chosen.keys,
        overwrite: chosen.overwrite,
      });
      select(result.archive);
      own.reload();
      await onRefresh();
      person.reload();
    } catch (failure) {
      setError(failureText(failure, '应用识别结果失败。'));
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async () => {
    if (!deleteTarget) return;
    setDeleting(true);
    setDeleteError(null);
    try {
      await deleteArchive(deleteTarget.id);
      if (deleteTarget.id === effectiveId) {
        setSelectedId(null);
        setFresh(null);
      }
      setDeleteTarget(null);
      await refresh();
    } catch (failure) {
      setDeleteError(failureText(failure, '删除档案失败。'));
    } finally {
      setDeleting(false);
    }
  };

  const toggleKey = (key: string) =>
    setFieldChoice({
      ...chosen,
      keys: chosen.keys.includes(key) ? chosen.keys.filter((k) => k !== key) : [...chosen.keys, key],
    });

  const openEntry = (kind: EntryDialog) => {
    setError(null);
    setEntry(kind);
  };

  // The held preview may still be the previous archive's while the next one loads.
  const shown = preview.data && selected && preview.data.archive_id === selected.id ? preview.data : null;

  return (
    <section className="archive-panel flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-ink-950">人物资料</h3>
        <div className="flex gap-2">
          <button type="button" className="app-button-secondary h-8 px-3 text-xs" onClick={() => openEntry('upload')}>
            <Upload className="h-3.5 w-3.5" />
            上传
          </button>
          <button type="button" className="app-button-secondary h-8 px-3 text-xs" onClick={() => openEntry('markdown')}>
            <FileText className="h-3.5 w-3.5" />
            Markdown
          </button>
        </div>
      </div>
      {error && entry === null ? (
        <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
        </div>
      ) : null}

      <ArchiveSuggestions
        selected={selected}
        saving={saving}
        rows={rows}
        chosen={chosen}
        parse={parse}
        apply={apply}
        toggleKey={toggleKey}
        setFieldChoice={setFieldChoice}
      />

      <ArchiveBrowser
        archives={archives}
        effectiveId={effectiveId}
        setSelectedId={setSelectedId}
        selected={selected}
        shown={shown}
        previewError={preview.error}
        setFullScreen={setFullScreen}
        askDelete={(archive) => {
          setDeleteError(null);
          setDeleteTarget(archive);
        }}
      />

      <ArchivePanelDialogs
        selected={selected}
        shown={shown}
        fullScreen={fullScreen}
        setFullScreen={setFullScreen}
        entry={entry}
        setEntry={setEntry}
        saving={saving}
        saveEntry={saveEntry}
        title={title}
        setTitle={setTitle}
        body={body}
        setBody={setBody}
        notes={notes}
        setNotes={setNotes}
        file={file}
        setFile={setFile}
        fileInput={fileInput}
        error={error}
        deleteTarget={deleteTarget}
        setDeleteTarget={setDeleteTarget}
        deleting={deleting}
        deleteError={deleteError}
        confirmDelete={confirmDelete}
      />
    </section>
  );
}
