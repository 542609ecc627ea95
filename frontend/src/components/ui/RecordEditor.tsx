// What the drawers' record editors ("编辑组织", "编辑标签") share, as a configuration of the
// form dialog: the form takes the record's fields each time the editor opens, closing with
// changes asks first, and saving refuses a blank name, sends the fields, closes the editor
// and reports the outcome to the drawer, which says it (a failure too) in its own toast.
import { FormDialog, useFormDialog, type FormField } from './FormDialog';

export const DISCARD_QUESTION = '修改尚未保存，确定关闭编辑窗口？';

export interface RecordEditorTexts {
  // The error shown for a name that is blank once trimmed (nothing is sent).
  blankName: string;
  saved: string;
  failed: string;
}

// What sets one kind of record editor apart: its words, fields and how it sends them.
export interface RecordEditorKind<R, F extends { name: string }> {
  title: string;
  maxWidthClassName: string;
  className: string;
  fields: readonly FormField<F>[];
  // Must be stable (a module-level function): the form follows it when the editor opens.
  toFields: (record: R | null) => F;
  texts: RecordEditorTexts;
  // Sends the form; `name` is the trimmed name.
  send: (record: R, form: F, name: string) => Promise<unknown>;
}

export interface RecordEditorProps {
  open: boolean;
  onClose: () => void;
  onSaved: (message: string) => void | Promise<void>;
  onError: (message: string) => void;
}

// The height of an editor's longer text.
export const EDITOR_TEXTAREA = 'min-h-[96px] py-2';

// The footer's button keeps its words while saving.
const PLAIN = {};

export function RecordEditor<R, F extends { name: string }>({
  kind,
  record,
  open,
  onClose,
  onSaved,
  onError,
}: RecordEditorProps & { kind: RecordEditorKind<R, F>; record: R | null }) {
  const { fields, toFields, texts, send, ...frame } = kind;
  const dialog = useFormDialog({
    open,
    onClose,
    resetKey: JSON.stringify(toFields(record)),
    formFor: (form: F) => form,
    discardQuestion: DISCARD_QUESTION,
    build: (form) => {
      const name = form.name.trim();
      return name === '' ? { ok: false, error: texts.blankName } : { ok: true, payload: { form, name } };
    },
    send: ({ form, name }) => (record ? send(record, form, name) : Promise.reject(new Error(texts.failed))),
    failure: texts.failed,
    showError: onError,
    settle: async () => {
      onClose();
      await onSaved(texts.saved);
    },
  });
  return <FormDialog dialog={dialog} {...frame} submitLabel="保存" submit={PLAIN} fields={fields} />;
}
