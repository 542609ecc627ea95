// The question asked before a record is deleted, kept on screen while the deletion runs:
// both buttons wait until it ends, and the confirming one says that it is under way.
import type { ReactNode } from 'react';
import { Loader2 } from 'lucide-react';
import { Modal } from './Modal';

export interface DeleteDialogProps {
  open: boolean;
  title: string;
  description: string;
  deleting: boolean;
  // The confirming button's words while the deletion runs.
  busyLabel: string;
  // A turning mark beside the busy words.
  spinner?: boolean;
  zIndexClassName?: string;
  // Escape, the close button and the backdrop; the cancel button calls onCancel.
  onClose: () => void;
  onCancel: () => void;
  onConfirm: () => void;
  children?: ReactNode;
}

export function DeleteDialog({
  open,
  title,
  description,
  deleting,
  busyLabel,
  spinner = false,
  zIndexClassName,
  onClose,
  onCancel,
  onConfirm,
  children,
}: DeleteDialogProps) {
  return (
    <Modal
      open={open}
      title={title}
      description={description}
      onClose={onClose}
      maxWidthClassName="max-w-md"
      zIndexClassName={zIndexClassName}
      footer={
        <>
          <button type="button" className="app-button-secondary" disabled={deleting} onClick={onCancel}>
            取消
          </button>
          <button
            type="button"
            className="app-button-primary !bg-rose-600 !text-white hover:!bg-rose-700"
            disabled={deleting}
            onClick={onConfirm}
          >
            {spinner && deleting ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
            {deleting ? busyLabel : '确认删除'}
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}
