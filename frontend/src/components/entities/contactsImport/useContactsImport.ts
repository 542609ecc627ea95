// The contacts import as the persons page holds it: read the address book, turn the
// contacts into candidates, let the user review them, apply the chosen ones. The page
// owns this state (its notice and list reload follow the import); ContactsImportDialog
// draws it.
import { useCallback, useState } from 'react';
import { applyVcardImport, isDesktopShell, pickFile, previewContactsImport, readMacosContacts } from '../../../api';
import { DEFAULT_FAILURE_TEXT } from '../../ui/errorText';
import {
  afterPartialApply,
  applyPayload,
  candidatesFromPreview,
  importDoneNotice,
  leftOutNotice,
  partialApplyText,
  readAnswer,
  setAllSelected,
  toImportCount,
  updateCandidate,
  writtenBeforeFailure,
  type ImportCandidate,
} from './importRules';

export const BROWSER_PREVIEW_MESSAGE = '当前浏览器预览环境不能读取系统通讯录，请在暖邻桌面应用中使用。';
export const CHOOSE_VCARD_TITLE = '选择 vCard 文件';

// A plain text failure (the address book's own refusals) trimmed, an error's message,
// or the general fallback.
export function importFailureText(failure: unknown): string {
  if (typeof failure === 'string' && failure.trim() !== '') return failure.trim();
  if (failure instanceof Error && failure.message) return failure.message;
  const message = (failure as { message?: unknown } | null)?.message;
  if (typeof message === 'string' && message.trim() !== '') return message;
  return DEFAULT_FAILURE_TEXT;
}

export interface ContactsImportOptions {
  // The page's notice line: what was read, what was imported.
  setNotice: (text: string | null) => void;
  // After a successful import: the page loads its list again.
  onImported: () => void;
}

export function useContactsImport({ setNotice, onImported }: ContactsImportOptions) {
  const [open, setOpen] = useState(false);
  const [candidates, setCandidates] = useState<ImportCandidate[]>([]);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [leftOut, setLeftOut] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  // The last read of cards failed: the dialog offers to choose a vCard file instead.
  const [readFailed, setReadFailed] = useState(false);
  const [relationshipType, setRelationshipType] = useState('通讯录');
  const [source, setSource] = useState('通讯录导入');
  const [tagsText, setTagsText] = useState('通讯录');
  const [saving, setSaving] = useState(false);

  // Reads cards (the address book's, or those of a chosen file) and previews them.
  const readCards = useCallback(
    async (from?: { path: string } | { vcard: string }) => {
      if (!isDesktopShell()) {
        setImportError(BROWSER_PREVIEW_MESSAGE);
        return;
      }
      setSaving(true);
      setImportError(null);
      setReadFailed(false);
      setNotice(null);
      let book;
      try {
        book = readAnswer(await readMacosContacts(from));
      } catch (failure) {
        setImportError(importFailureText(failure));
        setReadFailed(true);
        setSaving(false);
        return;
      }
      try {
        const preview = await previewContactsImport(book.contacts);
        setCandidates(candidatesFromPreview(preview.items ?? []));
        setWarnings(preview.warnings ?? []);
        setLeftOut(leftOutNotice(book));
        setNotice(`已读取 ${preview.total} 位通讯录联系人，请审核后导入。`);
      } catch (failure) {
        setImportError(importFailureText(failure));
      } finally {
        setSaving(false);
      }
    },
    [setNotice],
  );
  const read = useCallback(() => readCards(), [readCards]);
  // The window's open dialog; nothing happens when it is cancelled.
  const chooseVcardPath = useCallback(async () => {
    let path: string | null;
    try {
      path = await pickFile(CHOOSE_VCARD_TITLE);
    } catch (failure) {
      setImportError(importFailureText(failure));
      return;
    }
    if (path !== null) await readCards({ path });
  }, [readCards]);
  // A file a browser's file input gave.
  const readVcardFile = useCallback(
    async (file: File) => {
      let text: string;
      try {
        text = await file.text();
      } catch (failure) {
        setImportError(importFailureText(failure));
        setReadFailed(true);
        return;
      }
      await readCards({ vcard: text });
    },
    [readCards],
  );

  const apply = useCallback(async () => {
    setSaving(true);
    setImportError(null);
    try {
      const result = await applyVcardImport(applyPayload(candidates, relationshipType, source, tagsText));
      setWarnings(result.warnings ?? []);
      setOpen(false);
      setCandidates([]);
      setLeftOut(null);
      onImported();
      setNotice(importDoneNotice(result));
    } catch (failure) {
      const written = writtenBeforeFailure(failure);
      if (written && written.ids.length > 0) {
        // What was written stays written: those rows leave the dialog, the rest stay.
        setCandidates((list) => afterPartialApply(list, written.ids));
        setImportError(partialApplyText(written.created, written.updated, importFailureText(failure)));
        onImported();
      } else {
        setImportError(importFailureText(failure));
      }
    } finally {
      setSaving(false);
    }
  }, [candidates, relationshipType, source, tagsText, onImported, setNotice]);

  const close = useCallback(() => {
    setOpen(false);
    setImportError(null);
    setReadFailed(false);
  }, []);

  return {
    open,
    openDialog: () => setOpen(true),
    close,
    candidates,
    warnings,
    leftOut,
    importError,
    readFailed,
    relationshipType,
    setRelationshipType,
    source,
    setSource,
    tagsText,
    setTagsText,
    saving,
    toImport: toImportCount(candidates),
    read,
    chooseVcardPath,
    readVcardFile,
    apply,
    selectAll: () => setCandidates((list) => setAllSelected(list, true)),
    selectNone: () => setCandidates((list) => setAllSelected(list, false)),
    setRow: (tempId: string, patch: Partial<Pick<ImportCandidate, 'selected' | 'action'>>) =>
      setCandidates((list) => updateCandidate(list, tempId, patch)),
  };
}

export type ContactsImportState = ReturnType<typeof useContactsImport>;
