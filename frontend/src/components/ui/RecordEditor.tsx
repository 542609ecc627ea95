// What the drawers' record editors ("编辑组织", "编辑标签") share: the form takes the
// record's fields each time the editor opens, closing with changes asks first, and saving
// refuses a blank name, sends the fields, closes the editor and reports the outcome.
import { useEffect, useId, useState } from 'react';
import { runBusy } from '../../lib/runBusy';
import { FormFooter } from './FormFooter';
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
    await runBusy(
      setSaving,
      async () => {
        await send(record, form, name);
        setInitial({ ...form });
        onClose();
        await onSaved(texts.saved);
      },
      (error) => onError(errorText(error, texts.failed)),
    );
  };

  return { form, setField, saving, requestClose, save };
}

// A field of an editor: a line of text, a longer text, or a colour (shown as
// `fallback` while the record has none). `wide` fields take the whole row of a grid.
export interface EditorField<F> {
  key: keyof F & string;
  label: string;
  kind?: 'text' | 'textarea' | 'color';
  wide?: boolean;
  fallback?: string;
}

// What sets one kind of record editor apart: its words, fields and how it sends them.
export interface RecordEditorKind<R, F extends { name: string }> extends Pick<
  RecordEditorOptions<R, F>,
  'toFields' | 'texts' | 'send'
> {
  title: string;
  maxWidthClassName: string;
  className: string;
  fields: readonly EditorField<F>[];
}

export type RecordEditorProps = Pick<
  RecordEditorOptions<unknown, { name: string }>,
  'open' | 'onClose' | 'onSaved' | 'onError'
>;

export function RecordEditor<R, F extends { name: string }>({
  kind,
  record,
  open,
  onClose,
  onSaved,
  onError,
}: RecordEditorProps & { kind: RecordEditorKind<R, F>; record: R | null }) {
  const { title, maxWidthClassName, className, fields, toFields, texts, send } = kind;
  const editor = useRecordEditor({ record, open, toFields, texts, send, onClose, onSaved, onError });
  const baseId = useId();
  const close = () => void editor.requestClose();
  return (
    <Modal
      open={open}
      title={title}
      onClose={close}
      maxWidthClassName={maxWidthClassName}
      footer={<FormFooter saving={editor.saving} onCancel={close} onSave={() => void editor.save()} label="保存" />}
    >
      <div className={className}>
        {fields.map(({ key, label, kind = 'text', wide = false, fallback }) => {
          const id = `${baseId}-${key}`;
          const value = editor.form[key] as string | null;
          const onChange = (event: { target: { value: string } }) =>
            editor.setField(key, event.target.value as F[typeof key]);
          return (
            <label key={key} htmlFor={id} className={`block space-y-1.5 ${wide ? 'sm:col-span-2' : ''}`}>
              <span className="block text-sm font-medium text-ink-700">{label}</span>
              {kind === 'textarea' ? (
                <textarea
                  id={id}
                  rows={4}
                  className="app-input min-h-[96px] py-2"
                  value={value ?? ''}
                  onChange={onChange}
                />
              ) : kind === 'color' ? (
                <input
                  id={id}
                  type="color"
                  className="h-10 w-20 cursor-pointer rounded-lg border border-paper-200 bg-white p-1"
                  value={value ?? fallback}
                  onChange={onChange}
                />
              ) : (
                <input id={id} className="app-input" value={value ?? ''} onChange={onChange} />
              )}
            </label>
          );
        })}
      </div>
    </Modal>
  );
}
