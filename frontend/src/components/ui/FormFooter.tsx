// The footer of every dialog that ends in one action: cancel, then the primary button,
// which waits while the action runs. Saving a form, applying a batch, confirming a
// deletion and answering a question differ only in the options below.
import type { ReactNode } from 'react';
import { Loader2 } from 'lucide-react';

export interface FormFooterOptions {
  // The primary button's words while the action runs (its label when not given).
  busyLabel?: string;
  // A turning mark before the words while the action runs.
  spinner?: boolean;
  // A mark before the words otherwise (a deletion's bin).
  icon?: ReactNode;
  // The red button of a deletion.
  danger?: boolean;
  // Cancel waits for the action too, rather than closing beside it.
  cancelWaits?: boolean;
  // The primary button waits for something besides the action (a choice to make first).
  disabled?: boolean;
}

export function FormFooter({
  label,
  busyLabel = label,
  saving = false,
  icon = null,
  ...options
}: FormFooterOptions & {
  saving?: boolean;
  onCancel: () => void;
  onSave: () => void;
  label: string;
}) {
  const { onCancel, onSave, spinner, danger, cancelWaits, disabled } = options;
  return (
    <>
      <button type="button" className="app-button-secondary" disabled={saving && cancelWaits} onClick={onCancel}>
        取消
      </button>
      <button
        type="button"
        className={danger ? 'app-button-primary !bg-rose-600 !text-white hover:!bg-rose-700' : 'app-button-primary'}
        disabled={saving || disabled}
        onClick={onSave}
      >
        {saving && spinner ? <Loader2 className="h-4 w-4 animate-spin" /> : icon}
        {saving ? busyLabel : label}
      </button>
    </>
  );
}
