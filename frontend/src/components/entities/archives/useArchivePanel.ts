// The state of the panel "人物资料" for one person: its archives and the selected one, the
// suggested values and the fields ticked, the dialogs, and the writes it makes.
import { useMemo, useRef, useState } from 'react';
import {
  applyArchiveToPerson,
  createTextArchive,
  createUploadArchive,
  deleteArchive,
  parseArchive,
} from '../../../api';
import { useQuery } from '@tanstack/react-query';
import { archivePreviewQuery, archivesQuery, personQuery } from '../../../api/queries';
import { runBusy } from '../../../lib/runBusy';
import { defaultSelectedFields, failureText, suggestionRows } from './archiveRules';
import { type PersonArchive } from '../../../api/records';

export type EntryDialog = 'upload' | 'markdown' | null;

export interface FieldChoice {
  for: string;
  keys: string[];
  overwrite: boolean;
}

export function useArchivePanel(
  personId: number,
  given: readonly PersonArchive[],
  onRefresh: () => Promise<unknown> | void,
) {
  // The person profile's answer carries no archives, so the panel asks for this person's
  // own; the list it was given shows until they arrive.
  const own = useQuery(archivesQuery({ person_id: personId, limit: 200 }));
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

  // The person's values the suggestions are set against; without them only the suggestions show.
  const person = useQuery(personQuery(personId));
  const preview = useQuery({
    ...archivePreviewQuery(effectiveId ?? 0),
    enabled: effectiveId !== null,
  });

  const rows = useMemo(() => suggestionRows(selected, person.data), [selected, person.data]);
  // The choice of fields starts anew for every archive and person shown.
  const choiceKey = `${selected?.id ?? ''}:${selected?.parse_status ?? ''}:${person.data ? 1 : 0}:${rows.length}`;
  const chosen =
    fieldChoice && fieldChoice.for === choiceKey
      ? fieldChoice
      : { for: choiceKey, keys: defaultSelectedFields(rows), overwrite: false };

  const refresh = async () => {
    await onRefresh();
    setTitle('');
    setNotes('');
    setBody('');
    setFile(null);
    if (fileInput.current) fileInput.current.value = '';
  };

  // One write of the panel at a time: its buttons wait while it runs, and a failure shows
  // in the panel's words for that write.
  const whileSaving = (failed: string, write: () => Promise<void>) =>
    runBusy(setSaving, write, (failure) => setError(failureText(failure, failed)));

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
      await whileSaving('上传档案失败。', async () => {
        const created = await createUploadArchive({
          person_id: personId,
          title: title.trim() || undefined,
          notes: notes.trim() || undefined,
          file,
        });
        select(created);
        setEntry(null);
        await refresh();
      });
      return;
    }
    if (title.trim() === '' || body.trim() === '') {
      setError('请填写标题和正文。');
      return;
    }
    await whileSaving('保存档案失败。', async () => {
      const created = await createTextArchive({
        person_id: personId,
        title: title.trim(),
        content_text: body,
        notes: notes.trim() || null,
      });
      select(created);
      setEntry(null);
      await refresh();
    });
  };

  const parse = async () => {
    if (!selected) return;
    setError(null);
    await whileSaving('档案解析失败。', async () => {
      select(await parseArchive(selected.id));
      await refresh();
    });
  };

  const apply = async () => {
    if (!selected) return;
    if (chosen.keys.length === 0) {
      setError('请选择要应用的字段。');
      return;
    }
    setError(null);
    await whileSaving('应用识别结果失败。', async () => {
      const result = await applyArchiveToPerson(selected.id, {
        selected_fields: chosen.keys,
        overwrite: chosen.overwrite,
      });
      select(result.archive);
      await onRefresh();
    });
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

  return {
    archives,
    selectedId,
    setSelectedId,
    selected,
    effectiveId,
    entry,
    setEntry,
    openEntry,
    fullScreen,
    setFullScreen,
    deleteTarget,
    setDeleteTarget,
    deleting,
    deleteError,
    setDeleteError,
    confirmDelete,
    title,
    setTitle,
    notes,
    setNotes,
    body,
    setBody,
    file,
    setFile,
    fileInput,
    saving,
    error,
    rows,
    chosen,
    setFieldChoice,
    toggleKey,
    saveEntry,
    parse,
    apply,
    preview,
    shown,
  };
}

export type ArchivePanelState = ReturnType<typeof useArchivePanel>;
