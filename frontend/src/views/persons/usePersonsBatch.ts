// The persons page's batch edit over the selection: the dialog's settings, its error and
// its run, with the question before a batch deletion.
import type { PersonBatchSkip } from '../../api/records.generated';
import { useState } from 'react';
import { batchUpdatePersons } from '../../api';
import { confirmAction } from '../../components/ui/confirm';
import { confirmDiscard } from '../../components/ui/discard';
import {
  BATCH_NOTHING_MESSAGE,
  batchPayload,
  batchRelationError,
  initialBatchSettings,
  type BatchSettings,
} from './listRules';
import { pageErrorText } from './pageErrors';

export interface BatchOptions {
  selection: ReadonlySet<number>;
  setSelection: (selection: Set<number>) => void;
  setNotice: (notice: string | null) => void;
  bump: () => void;
}

// A person the last batch left as it was, and the back end's reason.
export type BatchSkip = PersonBatchSkip;

export function usePersonsBatch({ selection, setSelection, setNotice, bump }: BatchOptions) {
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
    const payload = batchPayload([...selection], batch);
    const typeError = batchRelationError(batch);
    if (typeError !== null) {
      setBatchError(typeError);
      return;
    }
    if (Object.keys(payload).length === 1) {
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
      setBatchSkipped(result?.skipped_persons ?? []);
      setBatchOpen(false);
      setSelection(new Set());
      setNotice(
        `${batch.deleteMode ? '批量删除' : '批量修改'}完成：处理 ${result?.updated ?? 0} 位，跳过 ${result?.skipped ?? 0} 位。`,
      );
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
