// The shape of the dialogs that fill a form and save it ("记录联系", "新增提醒", "添加关系",
// "新增项目 / 机会"; "批量操作人物" over state its page keeps):
// the form is rebuilt each time the dialog opens, closing with changes asks first, saving
// checks the form, sends it, shows a failure above the fields and leaves the closing to
// the caller after a success. A dialog hands over its fields as data (a list of
// `FormField`s) and its own words; the focus, the discard question and the footer are the
// same for all.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { DateTimeField } from './DateTimeField';
import { confirmDiscard } from './discard';
import { errorText } from './errorText';
import { FormFooter, type FormFooterOptions } from './FormFooter';
import { Modal, type ModalProps } from './Modal';
import { optionValue, type SelectOption } from './OptionSelect';
import { RecordPicker, type PickerKind } from './pickers';
import { ScalePicker } from './ScalePicker';

// A form checked and turned into what is sent, or the reason it cannot be.
export type Built<T> = { ok: true; payload: T } | { ok: false; error: string };

export type FormSetter<F> = <K extends keyof F>(key: K, value: F[K]) => void;

// The keys of F whose values are of type V.
type KeysOf<F, V> = { [K in keyof F]-?: F[K] extends V ? K : never }[keyof F];

// `wide`: the field takes the whole row of a two-column grid.
export type FormField<F> =
  | {
      kind: 'text';
      key: KeysOf<F, string>;
      label: string;
      required?: boolean;
      placeholder?: string;
      inputType?: 'tel' | 'email';
      wide?: boolean;
    }
  | {
      kind: 'textarea';
      key: KeysOf<F, string>;
      label: string;
      placeholder?: string;
      heightClassName: string;
      rows?: number;
      wide?: boolean;
    }
  | {
      kind: 'select';
      key: KeysOf<F, string>;
      label: string;
      required?: boolean;
      options: readonly SelectOption[];
    }
  // `warning` is asked only while the dialog is open.
  | {
      kind: 'datetime';
      key: KeysOf<F, string>;
      label: string;
      required?: boolean;
      warning?: (form: F) => string | null;
    }
  | { kind: 'scale'; key: KeysOf<F, number>; label: string }
  // Shows `fallback` while the value is null (a record without a colour keeps none).
  | { kind: 'color'; key: KeysOf<F, string | null>; label: string; fallback?: string }
  // `single`: a new choice replaces the old, so the picker holds at most one entry.
  | {
      kind: 'records';
      key: KeysOf<F, number[]>;
      picker: PickerKind;
      label: string;
      multiple?: boolean;
      single?: boolean;
      required?: boolean;
      allowQuickCreate?: boolean;
      excludeIds?: number[];
    }
  // Fields side by side (a grid row) or folded under "更多信息".
  | { kind: 'row'; className: string; fields: readonly FormField<F>[] }
  | { kind: 'more'; fields: readonly FormField<F>[] }
  | { kind: 'custom'; name: string; render: (form: F, set: FormSetter<F>) => ReactNode };

// What a caller hands every dialog that saves one record.
export interface SavingDialogProps<T> {
  open: boolean;
  onClose: () => void;
  onSuccess: (saved: T, message: string) => void;
  onError?: (message: string) => void;
}

// A dialog's words for adding a record and for editing one.
export type AddOrEditWords = Record<'add' | 'edit', { title: string; submitLabel: string; saved: string }>;

// Sends a new record, or the edit of the one the dialog was given.
export function addOrUpdate<P, R>(
  record: { id: number } | null,
  create: (payload: P) => Promise<R>,
  update: (id: number, payload: P) => Promise<R>,
): (payload: P) => Promise<R> {
  return (payload) => (record ? update(record.id, payload) : create(payload));
}

export interface FormDialogOptions<F, P, R> extends Omit<SavingDialogProps<R>, 'onSuccess'> {
  // The form is rebuilt from `formFor(JSON.parse(resetKey))` when the dialog opens or the
  // key changes. Compared by value: a caller that passes an equal list anew does not
  // reset the form.
  resetKey: string;
  formFor: (key: never) => F;
  discardQuestion: string;
  // Whether the form differs from where it started; by default, in any value.
  changed?: (form: F, initial: F) => boolean;
  // `initial`: the form as it started (what a cleared field is measured against).
  build: (form: F, initial: F) => Built<P>;
  send: (payload: P) => Promise<R>;
  // The error shown when sending fails without a text of its own.
  failure: string;
  // Where a failure is said when not above the fields: a form whose host reports it itself
  // (in a toast over a drawer or a page).
  showError?: (message: string) => void;
}

// What follows a sent form: the caller's success report with the `saved` words, or a
// `settle` of the dialog's own. The button waits for it.
export type Settling<P, R> =
  | { onSuccess: (result: R, message: string) => void; saved: string }
  | { settle: (result: R, payload: P) => void | Promise<void> };

export function useFormDialog<F, P, R>(options: FormDialogOptions<F, P, R> & Settling<P, R>): FormDialogState<F> {
  const { open, resetKey, discardQuestion, onClose } = options;
  const latest = useRef(options);
  latest.current = options;
  const [form, setForm] = useState<F>(() => options.formFor(JSON.parse(resetKey) as never));
  const [initial, setInitial] = useState<F>(form);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // Before the first paint, so an opening dialog never shows the previous form.
  useLayoutEffect(() => {
    if (!open) return;
    const next = latest.current.formFor(JSON.parse(resetKey) as never);
    setForm(next);
    setInitial(next);
    setError(null);
  }, [open, resetKey]);

  const set: FormSetter<F> = (key, value) => setForm((previous) => ({ ...previous, [key]: value }));
  const dirty = (options.changed ?? differs)(form, initial);

  // Resolves true when the dialog closed.
  const requestClose = async (): Promise<boolean> => {
    if (!(await confirmDiscard(dirty, discardQuestion))) return false;
    onClose();
    return true;
  };

  const save = async () => {
    const { build, send, failure, onError, showError } = latest.current;
    const built = build(form, initial);
    if (!built.ok) {
      if (showError) showError(built.error);
      else setError(built.error);
      return;
    }
    setSaving(true);
    setError(null);
    let result: R;
    try {
      result = await send(built.payload);
    } catch (caught) {
      const message = errorText(caught, failure);
      if (showError) showError(message);
      else {
        setError(message);
        onError?.(message);
      }
      setSaving(false);
      return;
    }
    setInitial(form);
    try {
      await settled(latest.current, result, built.payload);
    } finally {
      setSaving(false);
    }
  };

  return { open, form, set, error, saving, requestClose, save };
}

function settled<P, R>(settling: Settling<P, R>, result: R, payload: P): void | Promise<void> {
  return 'settle' in settling ? settling.settle(result, payload) : settling.onSuccess(result, settling.saved);
}

function differs<F>(form: F, initial: F): boolean {
  return JSON.stringify(form) !== JSON.stringify(initial);
}

export interface FormDialogState<F> {
  open: boolean;
  form: F;
  set: FormSetter<F>;
  error: string | null;
  saving: boolean;
  requestClose: () => Promise<boolean>;
  save: () => Promise<void>;
}

// The primary button says "保存中" with a turning mark while saving unless `submit` says
// otherwise.
const SAVING: FormFooterOptions = { busyLabel: '保存中', spinner: true };

export function FormDialog<F>({
  dialog,
  submitLabel,
  submit = SAVING,
  className,
  fields,
  ...frame
}: Pick<ModalProps, 'title' | 'description' | 'maxWidthClassName' | 'zIndexClassName'> & {
  dialog: FormDialogState<F>;
  submitLabel: string;
  submit?: FormFooterOptions;
  className: string;
  fields: readonly FormField<F>[];
}) {
  const close = () => void dialog.requestClose();
  return (
    <Modal
      {...frame}
      open={dialog.open}
      onClose={close}
      footer={
        <FormFooter
          {...submit}
          saving={dialog.saving}
          onCancel={close}
          onSave={() => void dialog.save()}
          label={submitLabel}
        />
      }
    >
      <div className={className}>
        {dialog.error ? (
          <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {dialog.error}
          </p>
        ) : null}
        <FormFields dialog={dialog} fields={fields} />
      </div>
    </Modal>
  );
}

// The fields alone, for a form shown in a page rather than a dialog.
export function FormFields<F>({ dialog, fields }: { dialog: FormDialogState<F>; fields: readonly FormField<F>[] }) {
  return (
    <>
      {fields.map((field) => (
        <FieldView key={fieldName(field)} dialog={dialog} field={field} />
      ))}
    </>
  );
}

function fieldName<F>(field: FormField<F>): string {
  if (field.kind === 'custom') return field.name;
  if (field.kind === 'row' || field.kind === 'more') return `${field.kind}:${field.fields.map(fieldName).join(',')}`;
  return String(field.key);
}

const LABEL = 'text-sm font-medium text-ink-700';

function FieldView<F>({ dialog, field }: { dialog: FormDialogState<F>; field: FormField<F> }) {
  const { form, set } = dialog;
  switch (field.kind) {
    case 'text':
    case 'textarea':
    case 'select': {
      const value = form[field.key] as string;
      const name = String(field.key);
      const onChange = (event: { target: { value: string } }) =>
        set(field.key, event.target.value as F[typeof field.key]);
      let control: ReactNode;
      if (field.kind === 'text')
        control = (
          <input
            className="app-input h-10"
            type={field.inputType}
            name={name}
            placeholder={field.placeholder}
            value={value}
            onChange={onChange}
          />
        );
      else if (field.kind === 'textarea')
        control = (
          <textarea
            className={`app-input ${field.heightClassName}`}
            name={name}
            rows={field.rows}
            placeholder={field.placeholder}
            value={value}
            onChange={onChange}
          />
        );
      else
        control = (
          <select className="app-input h-10" name={name} value={value} onChange={onChange}>
            {field.options.map(optionValue).map(({ value: choice, label, written }) => (
              <option key={choice} value={choice} translate={written ? 'no' : undefined}>
                {label}
              </option>
            ))}
          </select>
        );
      return (
        <label
          className={field.kind !== 'select' && field.wide ? 'block space-y-1.5 sm:col-span-2' : 'block space-y-1.5'}
        >
          <span className={LABEL}>
            {field.label}
            {field.kind !== 'textarea' && field.required ? ' *' : ''}
          </span>
          {control}
        </label>
      );
    }
    case 'datetime': {
      const warning = dialog.open && field.warning ? field.warning(form) : null;
      return (
        <DateTimeField
          label={field.label}
          required={field.required}
          value={form[field.key] as string}
          onChange={(value) => set(field.key, value as F[typeof field.key])}
          warning={warning ?? undefined}
        />
      );
    }
    case 'color':
      return (
        <label className="block space-y-1.5">
          <span className={LABEL}>{field.label}</span>
          <input
            type="color"
            className="block h-10 w-20 cursor-pointer rounded-lg border border-paper-200 bg-white p-1"
            value={(form[field.key] as string | null) ?? field.fallback}
            onChange={(event) => set(field.key, event.target.value as F[typeof field.key])}
          />
        </label>
      );
    case 'scale':
      return (
        <ScalePicker
          label={field.label}
          value={form[field.key] as number}
          onChange={(value) => set(field.key, value as F[typeof field.key])}
        />
      );
    case 'records': {
      const { key, picker, single, ...props } = field;
      return (
        <RecordPicker
          {...props}
          kind={picker}
          selectedIds={form[key] as number[]}
          onChange={(ids) => set(key, (single ? ids.slice(-1) : ids) as F[typeof key])}
        />
      );
    }
    case 'row':
      return (
        <div className={field.className}>
          <FormFields dialog={dialog} fields={field.fields} />
        </div>
      );
    case 'more':
      return (
        <details className="rounded-xl border border-paper-200 px-4 py-3">
          <summary className={`cursor-pointer ${LABEL}`}>更多信息</summary>
          <div className="mt-4 space-y-4">
            <FormFields dialog={dialog} fields={field.fields} />
          </div>
        </details>
      );
    case 'custom':
      return <>{field.render(form, set)}</>;
  }
}
