// What the archives page's parts share: the text a failure shows, opening an archive's
// stored file, and what the new-archive dialog sends.
import type { ArchiveUpload } from '../../api';
import { archiveFileAddress, openFileAddress } from '../../api/files';
import type { Built } from '../../components/ui/FormDialog';

export interface PersonOption {
  id: number;
  name: string;
}

export function failureText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : '操作失败，请稍后重试。';
}

export function openArchiveFile(id: number, report: (text: string) => void) {
  openFileAddress(archiveFileAddress(id)).catch((failure: unknown) => report(failureText(failure)));
}

export type ArchiveKind = 'upload' | 'markdown';

// The new archive's entries: the person (by number, as the choice gives it), the title, the
// notes and either the file or the Markdown text.
export interface ArchiveEntry {
  person: string;
  title: string;
  notes: string;
  body: string;
  file: File | null;
}

export const EMPTY_ENTRY: ArchiveEntry = { person: '', title: '', notes: '', body: '', file: null };

export type ArchiveEntryPayload =
  | { kind: 'upload'; upload: ArchiveUpload }
  | { kind: 'markdown'; text: { person_id: number; title: string; content_text: string } };

// What the new-archive dialog sends: an upload needs a person and a file (a blank title
// takes the file's name); a Markdown archive a person, a title and a text.
export function buildArchiveEntry(kind: ArchiveKind, entry: ArchiveEntry): Built<ArchiveEntryPayload> {
  if (kind === 'upload') {
    if (!entry.file || !entry.person) return { ok: false, error: '请选择人物和档案文件。' };
    return {
      ok: true,
      payload: {
        kind,
        upload: {
          person_id: Number(entry.person),
          title: entry.title.trim() || undefined,
          notes: entry.notes.trim() || undefined,
          file: entry.file,
        },
      },
    };
  }
  if (!entry.person || entry.title.trim() === '' || entry.body.trim() === '')
    return { ok: false, error: '请选择人物，并填写标题和正文。' };
  return {
    ok: true,
    payload: {
      kind,
      text: { person_id: Number(entry.person), title: entry.title.trim(), content_text: entry.body },
    },
  };
}
