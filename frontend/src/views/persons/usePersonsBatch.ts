// The persons page's batch edit over the selection: the dialog's settings, its error and
// its run, with the question before a batch deletion. Persons picked to link are linked
// after the edit, each edited person to each of them, with the relationship command.
import type { PersonBatchSkip } from '../../api/records.generated';
import { useState } from 'react';
import { batchUpdatePersons, createRelationship } from '../../api';
import { confirmAction } from '../../components/ui/confirm';
import { confirmDiscard } from '../../components/ui/discard';
import {
  BATCH_NOTHING_MESSAGE,
  batchOutcome,
  batchPayload,
  batchRelationError,
  batchRelationships,
  initialBatchSettings,
  type BatchLinks,
  type BatchSettings,
} from './listRules';
import { pageErrorText } from './pageErrors';

export interface BatchOptions {
  selection: ReadonlySet<number>;
  setSelection: (selection: Set<number>) => void;
  setNotice: (notice: string | null) => void;
  setError: (error: string | null) => void;
  bump: () => void;
}

// A person the last batch left as it was, and the back end's reason.
export type BatchSkip = PersonBatchSkip;

export function usePersonsBatch({ selection, setSelection, setNotice, setError, bump }: BatchOptions) {
  const [batchOpen, setBatchOpen] = useState(false);
  const [batchSkipped, setBatchSkipped] = useState<BatchSkip[]>([]);
  const [batch, setBatch] = useState<BatchSettings>(initialBatchSettings);
  const [batchError, setBatchError] = useState<string | null>(null);
  const [batchSaving, setBatchSaving] = useState(false);

  const closeBatch = async () => {
    if (batchSaving) return;
    const changed = JSON.stringify(batch) !== JSON.stringify(initialBatchSettings());
    if (!(await confirmDiscard(changed, '批量修改尚未应用，确定关闭？'))) return;
    setBatchOpen(false);
    setBatch(initialBatchSettings());
    setBatchError(null);
  };
  const runBatch = async () => {
    if (selection.size === 0) return;
    const selected = [...selection];
    const payload = batchPayload(selected, batch);
    const typeError = batchRelationError(batch);
    if (typeError !== null) {
      setBatchError(typeError);
      return;
    }
    const linking = batchRelationships(selected, batch).length > 0;
    if (Object.keys(payload).length === 1 && !linking) {
      setBatchError(BATCH_NOTHING_MESSAGE);
      return;
    }
    if (batch.deleteMode) {
      const yes = await confirmAction({
        message: `确认删除选中的 ${selection.size} 位人物？此操作无法撤销。`,
        confirmLabel: '确认删除',
        danger: true,
      });
      if (!yes) return;
    }
    setBatchSaving(true);
    setBatchError(null);
    try {
      const result = await batchUpdatePersons(payload);
      const skipped = result?.skipped_persons ?? [];
      setBatchSkipped(skipped);
      // The edit is written; a person it skipped is left as it was, links included. A link
      // that fails does not stop the others: the reply says how many were made.
      const links: BatchLinks = { made: 0, failed: 0, reason: null };
      const left = new Set(skipped.map((skip) => skip.id));
      const edited = selected.filter((id) => !left.has(id));
      for (const link of batchRelationships(edited, batch)) {
        try {
          await createRelationship(link);
          links.made += 1;
        } catch (failure) {
          links.failed += 1;
          links.reason ??= pageErrorText(failure);
        }
      }
      const outcome = batchOutcome(
        batch.deleteMode,
        { updated: result?.updated ?? 0, skipped: result?.skipped ?? 0 },
        linking ? links : null,
      );
      setBatchOpen(false);
      setSelection(new Set());
      setNotice(outcome.notice);
      setError(outcome.error);
      setBatch(initialBatchSettings());
      bump();
    } catch (failure) {
      setBatchError(pageErrorText(failure));
    } finally {
      setBatchSaving(false);
    }
  };

  return {
    batchOpen,
    setBatchOpen,
    batch,
    setBatch,
    batchError,
    batchSaving,
    closeBatch,
    runBatch,
    batchSkipped,
    setBatchSkipped,
  };
}
