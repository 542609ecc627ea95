// The archives page ("/archives"): every archive with a search and a person filter, one
// archive's details and parse result, and adding, parsing, applying, opening and
// deleting archives.
import { useEffect, useMemo, useState } from 'react';
import { ExternalLink, FilePlus2, FileText, Loader2, Sparkles, Trash2, Upload, Wand2 } from 'lucide-react';
import {
  applyArchiveToPerson,
  createTextArchive,
  createUploadArchive,
  deleteArchive,
  getArchive,
  listArchives,
  listPersons,
  parseArchive,
} from '../../api';
import { archiveFileAddress, openFileAddress } from '../../api/files';
import { confirmAction, FileField, joinParts, Modal, recordText, SearchInput } from '../../components';
import { PageHeader } from '../../components/PageHeader';
import {
  ARCHIVE_FILE_ACCEPT,
  appliedMessage,
  formatArchiveSize,
  parsedFieldTiles,
  parseStatusChip,
  type ArchiveApplyResult,
  type PersonArchive,
} from '../../components/archives';
import { useLoader } from '../../lib/useLoader';

interface PersonOption {
  id: number;
  name: string;
}

function failureText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : '操作失败，请稍后重试。';
}

function archiveFromAddress(): number {
  const value = Number(new URLSearchParams(window.location.search).get('archive'));
  return Number.isSafeInteger(value) ? value : 0;
}

function openArchiveFile(id: number, report: (text: string) => void) {
  openFileAddress(archiveFileAddress(id)).catch((failure: unknown) => report(failureText(failure)));
}

const CHIP_TONES: Record<string, string> = {
  parsed: 'border-emerald-200 bg-emerald-50 text-emerald-700',
  failed: 'border-rose-200 bg-rose-50 text-rose-700',
};

export default function ArchivesPage() {
  const [search, setSearch] = useState('');
  const [personFilter, setPersonFilter] = useState('');
  const [selected, setSelected] = useState<PersonArchive | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [dialog, setDialog] = useState<'upload' | 'markdown' | null>(null);
  const [saving, setSaving] = useState(false);
  const [parsing, setParsing] = useState(false);
  const [applying, setApplying] = useState(false);
  const [entryPerson, setEntryPerson] = useState('');
  const [entryTitle, setEntryTitle] = useState('');
  const [entryNotes, setEntryNotes] = useState('');
  const [entryBody, setEntryBody] = useState('');
  const [entryFile, setEntryFile] = useState<File | null>(null);

  const persons = useLoader(
    () =>
      listPersons<PersonOption>({ limit: 200 }).then(
        (page) => page.items,
        () => [] as PersonOption[],
      ),
    [],
  );
  const list = useLoader(
    () =>
      listArchives<PersonArchive>({
        q: search,
        ...(personFilter ? { person_id: Number(personFilter) } : {}),
        limit: 100,
      }),
    [search, personFilter],
    { delay: 160 },
  );
  const archives = useMemo(() => list.data?.items ?? [], [list.data]);

  // A failed load shows in the message slot; a new search or filter clears it. A reload after
  // an action leaves the action's own result standing.
  useEffect(() => {
    if (list.error) setMessage(failureText(list.error));
  }, [list.error]);
  const changeSearch = (text: string) => {
    setMessage(null);
    setSearch(text);
  };
  const changePersonFilter = (value: string) => {
    setMessage(null);
    setPersonFilter(value);
  };

  // An archive named in the address ("?archive=") opens selected.
  useEffect(() => {
    const id = archiveFromAddress();
    if (id === 0) return;
    let live = true;
    getArchive<PersonArchive>(id).then(
      (archive) => live && setSelected(archive),
      (failure: unknown) => live && setMessage(failureText(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  const resetEntries = () => {
    setEntryPerson('');
    setEntryTitle('');
    setEntryNotes('');
    setEntryBody('');
    setEntryFile(null);
  };

  const openDialog = (kind: 'upload' | 'markdown') => {
    setMessage(null);
    setDialog(kind);
  };

  const submit = async () => {
    if (dialog === 'upload') {
      if (!entryFile || !entryPerson) {
        setMessage('请选择人物和档案文件。');
        return;
      }
    } else if (!entryPerson || entryTitle.trim() === '' || entryBody.trim() === '') {
      setMessage('请选择人物，并填写标题和正文。');
      return;
    }
    setSaving(true);
    try {
      const created =
        dialog === 'upload'
          ? await createUploadArchive<PersonArchive>({
              person_id: Number(entryPerson),
              title: entryTitle.trim() || undefined,
              notes: entryNotes.trim() || undefined,
              file: entryFile!,
            })
          : await createTextArchive<PersonArchive>({
              person_id: Number(entryPerson),
              title: entryTitle.trim(),
              content_text: entryBody,
            });
      setSelected(created);
      setDialog(null);
      resetEntries();
      setMessage(null);
      list.reload();
    } catch (failure) {
      setMessage(failureText(failure));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (archive: PersonArchive) => {
    const yes = await confirmAction({
      message: `删除档案「${archive.title}」？本地复制文件也会删除。`,
      confirmLabel: '删除',
      danger: true,
    });
    if (!yes) return;
    try {
      await deleteArchive(archive.id);
      if (selected?.id === archive.id) setSelected(null);
      list.reload();
    } catch (failure) {
      setMessage(failureText(failure));
    }
  };

  const parse = async () => {
    if (!selected) return;
    setParsing(true);
    try {
      const parsed = await parseArchive<PersonArchive>(selected.id);
      setSelected(parsed);
      list.reload();
      setMessage(parsed.parse_status === 'failed' ? parsed.parse_error || '档案解析失败。' : null);
    } catch (failure) {
      setMessage(failureText(failure));
    } finally {
      setParsing(false);
    }
  };

  const apply = async () => {
    if (!selected) return;
    setApplying(true);
    try {
      const result = await applyArchiveToPerson<ArchiveApplyResult>(selected.id, {});
      setSelected(result.archive);
      list.reload();
      setMessage(appliedMessage(result));
    } catch (failure) {
      setMessage(failureText(failure));
    } finally {
      setApplying(false);
    }
  };

  const personOptions = persons.data ?? [];
  const tiles = parsedFieldTiles(selected);

  return (
    <div className="archives-page flex flex-col gap-5">
      <PageHeader
        title="资料"
        actions={
          <>
            <button type="button" className="app-button-primary" onClick={() => openDialog('upload')}>
              <Upload className="h-4 w-4" />
              上传档案
            </button>
            <button type="button" className="app-button-secondary" onClick={() => openDialog('markdown')}>
              <FilePlus2 className="h-4 w-4" />
              创建 Markdown
            </button>
          </>
        }
      />

      {message && dialog === null ? (
        <div
          role="status"
          className="archives-message rounded-2xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700"
        >
          {message}
        </div>
      ) : null}

      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-[240px] flex-1">
          <SearchInput value={search} onChange={changeSearch} placeholder="搜索档案" />
        </div>
        <select
          aria-label="人物"
          className="app-input h-10 w-48"
          value={personFilter}
          onChange={(event) => changePersonFilter(event.target.value)}
        >
          <option value="">全部人物</option>
          {personOptions.map((person) => (
            <option key={person.id} value={String(person.id)} translate="no">
              {person.name}
            </option>
          ))}
        </select>
      </div>

      <div className="grid gap-5 xl:grid-cols-[1fr_440px]">
        <div className="grid content-start gap-3 md:grid-cols-2">
          {list.loading && archives.length === 0 ? (
            <div className="col-span-full flex justify-center py-16" aria-label="加载中">
              <Loader2 className="h-6 w-6 animate-spin text-ink-400" />
            </div>
          ) : archives.length === 0 ? (
            <p className="col-span-full rounded-2xl border border-dashed border-paper-300 p-8 text-center text-sm text-ink-500">
              暂无档案。
            </p>
          ) : (
            archives.map((archive) => (
              <article
                key={archive.id}
                data-archive-id={archive.id}
                className={`archive-card cursor-pointer rounded-2xl border bg-white p-4 transition hover:border-paper-300 ${
                  selected?.id === archive.id ? 'border-moss-500 ring-2 ring-moss-100' : 'border-paper-200'
                }`}
                // Up to 100 cards: those out of sight are laid out only when scrolled to.
                style={{ contentVisibility: 'auto', containIntrinsicSize: 'auto 150px' }}
                onClick={() => setSelected(archive)}
              >
                <div className="flex items-start gap-2">
                  <FileText className="mt-0.5 h-4 w-4 shrink-0 text-ink-400" />
                  <h2 className="min-w-0 flex-1 truncate font-semibold text-ink-950">
                    {recordText(archive.title, '未命名')}
                  </h2>
                </div>
                <p className="mt-1 truncate text-xs text-ink-500">
                  {joinParts([
                    recordText(archive.person_name, '未关联人物'),
                    recordText(archive.file_name, 'Markdown'),
                    formatArchiveSize(archive.size_bytes),
                  ])}
                </p>
                {archive.notes ? (
                  <p className="mt-2 line-clamp-2 text-sm text-ink-600" translate="no">
                    {archive.notes}
                  </p>
                ) : null}
                <div className="mt-3 flex gap-2">
                  {archive.stored_path ? (
                    <button
                      type="button"
                      className="app-button-secondary h-8 px-3 text-xs"
                      onClick={(event) => {
                        event.stopPropagation();
                        openArchiveFile(archive.id, setMessage);
                      }}
                    >
                      <ExternalLink className="h-3.5 w-3.5" />
                      打开
                    </button>
                  ) : null}
                  <button
                    type="button"
                    className="app-button-ghost h-8 px-3 text-xs text-rose-600"
                    onClick={(event) => {
                      event.stopPropagation();
                      void remove(archive);
                    }}
                  >
                    <Trash2 className="h-3.5 w-3.5" />
                    删除
                  </button>
                </div>
              </article>
            ))
          )}
        </div>

        <aside className="archive-details app-panel h-fit space-y-4 p-5">
          {selected ? (
            <>
              <div>
                <h2 className="break-words text-lg font-semibold text-ink-950">
                  {recordText(selected.title, '未命名')}
                </h2>
                <p className="mt-0.5 text-xs text-ink-500">
                  {selected.person_name || '未关联人物'} · {selected.file_name || 'Markdown 档案'}
                </p>
              </div>
              <div className="flex flex-wrap gap-2">
                <button
                  type="button"
                  className="app-button-secondary h-9 px-3 text-sm"
                  disabled={parsing}
                  onClick={() => void parse()}
                >
                  {parsing ? <Loader2 className="h-4 w-4 animate-spin" /> : <Sparkles className="h-4 w-4" />}
                  {parsing ? '解析中' : '解析档案'}
                </button>
                <button
                  type="button"
                  className="app-button-primary h-9 px-3 text-sm"
                  disabled={applying || selected.parse_status !== 'parsed'}
                  onClick={() => void apply()}
                >
                  {applying ? <Loader2 className="h-4 w-4 animate-spin" /> : <Wand2 className="h-4 w-4" />}
                  {applying ? '反写中' : '反写人物简介'}
                </button>
              </div>
              <section className="space-y-2">
                <div className="flex items-center justify-between">
                  <h3 className="text-sm font-semibold text-ink-700">解析结果</h3>
                  <span
                    className={`rounded-full border px-2 py-0.5 text-xs ${
                      CHIP_TONES[selected.parse_status ?? ''] ?? 'border-paper-200 bg-paper-50 text-ink-500'
                    }`}
                  >
                    {parseStatusChip(selected.parse_status)}
                  </span>
                </div>
                {selected.parse_error ? (
                  <div className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-700">
                    {selected.parse_error}
                  </div>
                ) : null}
                <p className="whitespace-pre-wrap break-words text-sm text-ink-600">
                  {recordText(selected.parsed_summary, '还没有解析结果。')}
                </p>
                {tiles.length > 0 ? (
                  <div className="grid grid-cols-2 gap-2">
                    {tiles.map((tile) => (
                      <div key={tile.key} className="rounded-xl border border-paper-200 bg-paper-50/60 p-2">
                        <div className="text-[11px] text-ink-400">{tile.label}</div>
                        <div className="break-words text-sm text-ink-800" translate="no">
                          {tile.value}
                        </div>
                      </div>
                    ))}
                  </div>
                ) : null}
              </section>
              {selected.notes ? (
                <p className="whitespace-pre-wrap text-sm text-ink-600" translate="no">
                  {selected.notes}
                </p>
              ) : null}
              {selected.content_text ? (
                <pre
                  translate="no"
                  className="max-h-[520px] overflow-auto whitespace-pre-wrap break-words rounded-xl border border-paper-200 bg-paper-50/60 p-3 font-mono text-xs text-ink-700"
                >
                  {selected.content_text}
                </pre>
              ) : (
                <p className="rounded-xl border border-dashed border-paper-300 p-3 text-xs text-ink-500">
                  该档案为二进制文件，可点击打开查看或下载。
                </p>
              )}
              {selected.stored_path ? (
                <button
                  type="button"
                  className="app-button-secondary"
                  onClick={() => openArchiveFile(selected.id, setMessage)}
                >
                  <ExternalLink className="h-4 w-4" />
                  打开文件
                </button>
              ) : null}
            </>
          ) : (
            <p className="py-10 text-center text-sm text-ink-400">选择一个档案查看详情。</p>
          )}
        </aside>
      </div>

      <Modal
        open={dialog !== null}
        title={dialog === 'upload' ? '上传档案' : '创建 Markdown 档案'}
        onClose={() => setDialog(null)}
        maxWidthClassName="max-w-xl"
        footer={
          <>
            <button type="button" className="app-button-secondary" onClick={() => setDialog(null)}>
              取消
            </button>
            <button type="button" className="app-button-primary" disabled={saving} onClick={() => void submit()}>
              {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
              {dialog === 'upload' ? '上传' : '保存'}
            </button>
          </>
        }
      >
        <div className="space-y-3">
          <select
            aria-label="选择关联人物"
            className="app-input h-10 w-full"
            value={entryPerson}
            onChange={(event) => setEntryPerson(event.target.value)}
          >
            <option value="">选择关联人物</option>
            {personOptions.map((person) => (
              <option key={person.id} value={String(person.id)} translate="no">
                {person.name}
              </option>
            ))}
          </select>
          <input
            className="app-input h-10 w-full"
            placeholder={dialog === 'upload' ? '标题，可留空使用文件名' : '标题'}
            value={entryTitle}
            onChange={(event) => setEntryTitle(event.target.value)}
          />
          {dialog === 'upload' ? (
            <>
              <FileField label="档案文件" accept={ARCHIVE_FILE_ACCEPT} file={entryFile} onChoose={setEntryFile} />
              <input
                className="app-input h-10 w-full"
                placeholder="备注"
                value={entryNotes}
                onChange={(event) => setEntryNotes(event.target.value)}
              />
            </>
          ) : (
            <textarea
              className="app-input !h-auto w-full py-2 font-mono"
              rows={12}
              placeholder="Markdown 正文"
              value={entryBody}
              onChange={(event) => setEntryBody(event.target.value)}
            />
          )}
          {message ? (
            <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {message}
            </div>
          ) : null}
        </div>
      </Modal>
    </div>
  );
}
