// The question asked before a record is deleted, kept on screen while the deletion runs:
// both buttons wait until it ends, and the confirming one says that it is under way.
import type { ReactNode } from 'react';
import { FormFooter } from './FormFooter';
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
        <FormFooter
          saving={deleting}
          onCancel={onCancel}
          onSave={onConfirm}
          label="确认删除"
          busyLabel={busyLabel}
          spinner={spinner}
          danger
          cancelWaits
        />
      }
    >
      {children}
    </Modal>
  );
}
