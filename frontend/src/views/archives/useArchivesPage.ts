// The state of the archives page: the search and the person filter, the archives they find,
// the selected one, the new-archive dialog's entries, and the writes the page makes.
import { useEffect, useMemo, useState } from 'react';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { applyArchiveToPerson, createTextArchive, createUploadArchive, deleteArchive, parseArchive } from '../../api';
import { archivePreviewQuery, archiveQuery, archivesQuery, personsQuery } from '../../api/queries';
import { confirmAction } from '../../components/ui/confirm';
import { appliedMessage } from '../../components/entities/archives/archiveRules';
import type { ArchiveQuery, PersonArchive } from '../../api/records.generated';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import { failureText, type ArchiveEntryPayload, type ArchiveKind } from './archiveFiles';
import { runBusy } from '../../lib/runBusy';

function archiveFromAddress(): number {
  const value = Number(new URLSearchParams(window.location.search).get('archive'));
  return Number.isSafeInteger(value) ? value : 0;
}

export function useArchivesPage() {
  const client = useQueryClient();
  const [search, setSearch] = useState('');
  const [personFilter, setPersonFilter] = useState('');
  const [selected, setSelected] = useState<PersonArchive | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [dialog, setDialog] = useState<ArchiveKind | null>(null);
  const [parsing, setParsing] = useState(false);
  const [applying, setApplying] = useState(false);

  // The persons to choose from; without them the choice is only empty.
  const persons = useQuery(personsQuery({ limit: 200 }));
  const request = useDebouncedValue<ArchiveQuery>(
    { q: search, ...(personFilter ? { person_id: Number(personFilter) } : {}), limit: 100 },
    160,
  );
  const listRead = useQuery({ ...archivesQuery(request.value), placeholderData: keepPreviousData });
  const list = {
    data: listRead.data,
    error: listRead.error,
    loading: listRead.isFetching || !request.settled,
    // Writes invalidate what they change; this asks again for the list shown, joining a load under way.
    reload: () => void listRead.refetch({ cancelRefetch: false }),
  };
  const archives = useMemo(() => list.data?.items ?? [], [list.data]);
  // An uploaded file's text (a text, Markdown or HTML file) comes with its preview; a text
  // archive carries its own. A failed preview leaves the file shown as binary.
  const fileId = selected && !selected.content_text && selected.stored_path ? selected.id : null;
  const preview = useQuery({ ...archivePreviewQuery(fileId ?? 0), enabled: fileId !== null });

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
    client.fetchQuery(archiveQuery(id)).then(
      (archive) => live && setSelected(archive),
      (failure: unknown) => live && setMessage(failureText(failure)),
    );
    return () => {
      live = false;
    };
  }, [client]);

  const openDialog = (kind: ArchiveKind) => {
    setMessage(null);
    setDialog(kind);
  };

  // The new-archive dialog's send, and what follows it: the new archive is selected and the
  // list read again.
  const create = (payload: ArchiveEntryPayload) =>
    payload.kind === 'upload' ? createUploadArchive(payload.upload) : createTextArchive(payload.text);
  const created = (archive: PersonArchive) => {
    setSelected(archive);
    setDialog(null);
    setMessage(null);
    list.reload();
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
    await runBusy(
      setParsing,
      async () => {
        const parsed = await parseArchive(selected.id);
        setSelected(parsed);
        list.reload();
        setMessage(parsed.parse_status === 'failed' ? parsed.parse_error || '档案解析失败。' : null);
      },
      (failure) => setMessage(failureText(failure)),
    );
  };

  const apply = async () => {
    if (!selected) return;
    await runBusy(
      setApplying,
      async () => {
        const result = await applyArchiveToPerson(selected.id, {});
        setSelected(result.archive);
        list.reload();
        setMessage(appliedMessage(result));
      },
      (failure) => setMessage(failureText(failure)),
    );
  };

  const personOptions = persons.data?.items ?? [];

  return {
    search,
    personFilter,
    changeSearch,
    changePersonFilter,
    personOptions,
    openDialog,
    message,
    setMessage,
    dialog,
    setDialog,
    archives,
    list,
    selected,
    setSelected,
    // Only the selection's own preview: an earlier one may still be held while it loads.
    preview: fileId !== null && preview.data?.archive_id === fileId ? preview.data : null,
    previewPending: fileId !== null && preview.isFetching,
    remove,
    parsing,
    applying,
    parse,
    apply,
    create,
    created,
  };
}

export type ArchivesPageState = ReturnType<typeof useArchivesPage>;
