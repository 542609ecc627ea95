// What the drawers' record editors ("编辑组织", "编辑标签") share: the form takes the
// record's fields each time the editor opens, closing with changes asks first, and saving
// refuses a blank name, sends the fields, closes the editor and reports the outcome.
import { useEffect, useState, type ReactNode } from 'react';
import { Modal } from './Modal';
import { confirmDiscard } from './discard';
import { errorText } from './errorText';

export const DISCARD_QUESTION = '修改尚未保存，确定关闭编辑窗口？';

export interface RecordEditorTexts {
  // The error shown for a name that is blank once trimmed (nothing is sent).
  blankName: string;
  saved: string;
  failed: string;
}

export interface RecordEditorOptions<R, F extends { name: string }> {
  record: R | null;
  open: boolean;
  // Must be stable (a module-level function): the form follows it when the editor opens.
  toFields: (record: R | null) => F;
  texts: RecordEditorTexts;
  // Sends the form; `name` is the trimmed name.
  send: (record: R, form: F, name: string) => Promise<unknown>;
  onClose: () => void;
  onSaved: (message: string) => void | Promise<void>;
  onError: (message: string) => void;
}

export function useRecordEditor<R, F extends { name: string }>({
  record,
  open,
  toFields,
  texts,
  send,
  onClose,
  onSaved,
  onError,
}: RecordEditorOptions<R, F>) {
  const [form, setForm] = useState<F>(() => toFields(record));
  const [initial, setInitial] = useState<F>(() => toFields(record));
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return;
    const fields = toFields(record);
    setForm(fields);
    setInitial(fields);
  }, [open, record, toFields]);

  const dirty = (Object.keys(form) as (keyof F)[]).some((key) => form[key] !== initial[key]);

  const setField = <K extends keyof F>(key: K, value: F[K]) => setForm((previous) => ({ ...previous, [key]: value }));

  const requestClose = async () => {
    if (await confirmDiscard(dirty, DISCARD_QUESTION)) onClose();
  };

  const save = async () => {
    if (!record) return;
    const name = form.name.trim();
    if (name === '') {
      onError(texts.blankName);
      return;
    }
    setSaving(true);
    try {
      await send(record, form, name);
      setInitial({ ...form });
      onClose();
      await onSaved(texts.saved);
    } catch (error) {
      onError(errorText(error, texts.failed));
    } finally {
      setSaving(false);
    }
  };

  return { form, setField, saving, requestClose, save };
}

export function RecordEditorModal({
  title,
  open,
  maxWidthClassName,
  editor,
  children,
}: {
  title: string;
  open: boolean;
  maxWidthClassName: string;
  editor: Pick<ReturnType<typeof useRecordEditor>, 'saving' | 'requestClose' | 'save'>;
  children: ReactNode;
}) {
  return (
    <Modal
      open={open}
      title={title}
      onClose={() => void editor.requestClose()}
      maxWidthClassName={maxWidthClassName}
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void editor.requestClose()}>
            取消
          </button>
          <button
            type="button"
            className="app-button-primary"
            disabled={editor.saving}
            onClick={() => void editor.save()}
          >
            保存
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}
