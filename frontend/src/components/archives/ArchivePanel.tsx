// "人物资料": one person's archives inside the person detail. Lists them, previews the
// selected one, adds text or file archives, parses one and applies chosen values to the
// person.
import { useMemo, useRef, useState } from 'react';
import { FileText, Loader2, Maximize2, Sparkles, Trash2, Upload } from 'lucide-react';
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
import { FileField } from '../FileField';
import { DeleteDialog } from '../DeleteDialog';
import { Modal } from '../Modal';
import { recordText } from '../RecordText';
import { useLoader } from '../../lib/useLoader';
import { ArchivePreviewBody } from './ArchivePreviewBody';
import {
  ARCHIVE_FILE_ACCEPT,
  defaultSelectedFields,
  panelStatusLine,
  suggestionRows,
  type ArchiveApplyResult,
  type ArchivePreview,
  type PersonArchive,
  type PersonRecord,
} from './archiveRules';

function failureText(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message ? failure.message : fallback;
}

type EntryDialog = 'upload' | 'markdown' | null;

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
  const [fieldChoice, setFieldChoice] = useState<{ for: string; keys: string[]; overwrite: boolean } | null>(null);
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

      <div className="rounded-2xl border border-paper-200 bg-paper-50/60 p-4">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div>
            <div className="flex items-center gap-1.5 text-sm font-semibold text-ink-800">
              <Sparkles className="h-4 w-4 text-moss-600" />
              智能识别
            </div>
            <p className="mt-0.5 text-xs text-ink-500">{panelStatusLine(selected)}</p>
          </div>
          <div className="flex gap-2">
            <button
              type="button"
              className="app-button-secondary h-8 px-3 text-xs"
              disabled={!selected || saving}
              onClick={() => void parse()}
            >
              {saving ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : null}
              解析
            </button>
            <button
              type="button"
              className="app-button-primary h-8 px-3 text-xs"
              disabled={!selected || saving || rows.length === 0}
              onClick={() => void apply()}
            >
              应用勾选
            </button>
          </div>
        </div>
        {rows.length > 0 ? (
          <div className="mt-3 space-y-2">
            <table className="w-full text-left text-xs">
              <thead className="text-ink-400">
                <tr>
                  <th className="w-8 py-1" aria-label="选择" />
                  <th className="py-1">字段</th>
                  <th className="py-1">当前值</th>
                  <th className="py-1">建议值</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => (
                  <tr key={row.key} className="border-t border-paper-200 align-top">
                    <td className="py-1.5">
                      <input
                        type="checkbox"
                        aria-label={row.label}
                        checked={chosen.keys.includes(row.key)}
                        disabled={row.key === 'tags'}
                        onChange={() => toggleKey(row.key)}
                      />
                    </td>
                    <td className="py-1.5 font-medium text-ink-700">{row.label}</td>
                    <td className="py-1.5 text-ink-500">{recordText(row.current, '空')}</td>
                    <td className="whitespace-pre-wrap break-words py-1.5 text-ink-800" translate="no">
                      {row.value}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <label className="flex items-center gap-2 text-xs text-ink-600">
              <input
                type="checkbox"
                checked={chosen.overwrite}
                onChange={(event) => setFieldChoice({ ...chosen, overwrite: event.target.checked })}
              />
              覆盖已有字段
            </label>
          </div>
        ) : selected?.parse_error ? (
          <div className="mt-3 rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-700">
            {selected.parse_error}
          </div>
        ) : null}
      </div>

      <div className="grid gap-3 md:grid-cols-[200px_1fr]">
        <div className="space-y-1.5">
          {archives.length === 0 ? (
            <p className="rounded-xl border border-dashed border-paper-300 p-3 text-xs text-ink-500">暂无人物资料。</p>
          ) : (
            archives.map((archive) => (
              <button
                key={archive.id}
                type="button"
                className={`block w-full rounded-xl border px-3 py-2 text-left text-xs ${
                  archive.id === effectiveId
                    ? 'border-ink-950 bg-ink-950 text-white'
                    : 'border-paper-200 bg-white text-ink-700'
                }`}
                onClick={() => setSelectedId(archive.id)}
              >
                <div className="truncate font-semibold">{recordText(archive.title, '未命名')}</div>
                <div className="truncate opacity-70">{recordText(archive.file_name, 'Markdown 档案')}</div>
              </button>
            ))
          )}
        </div>
        <div className="min-w-0 rounded-xl border border-paper-200 bg-white p-3">
          {selected && shown ? (
            <div className="space-y-3">
              <div className="flex items-center justify-between gap-2">
                <div className="truncate text-sm font-semibold text-ink-950" translate="no">
                  {selected.title}
                </div>
                <div className="flex shrink-0 gap-1.5">
                  <button
                    type="button"
                    className="app-button-ghost h-7 px-2 text-xs"
                    onClick={() => setFullScreen(true)}
                  >
                    <Maximize2 className="h-3.5 w-3.5" />
                    大屏
                  </button>
                  <button
                    type="button"
                    className="app-button-ghost h-7 px-2 text-xs text-rose-600"
                    onClick={() => {
                      setDeleteError(null);
                      setDeleteTarget(selected);
                    }}
                  >
                    <Trash2 className="h-3.5 w-3.5" />
                    删除
                  </button>
                </div>
              </div>
              <ArchivePreviewBody archiveId={selected.id} preview={shown} />
            </div>
          ) : preview.error && selected ? (
            <p className="text-sm text-rose-700">{failureText(preview.error, '档案预览失败。')}</p>
          ) : (
            <p className="p-6 text-center text-sm text-ink-400">选择资料查看内容。</p>
          )}
        </div>
      </div>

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
          <>
            <button type="button" className="app-button-secondary" onClick={() => setEntry(null)}>
              取消
            </button>
            <button type="button" className="app-button-primary" disabled={saving} onClick={() => void saveEntry()}>
              保存
            </button>
          </>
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
    </section>
  );
}
