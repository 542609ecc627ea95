// The yes/no question that guards deletions and the discarding of unsaved edits. It
// renders into a root of its own, above the dialog that asks, and resolves with the
// answer; a second question asked meanwhile stacks on top of the first. The root's host
// sits inside the page's root element, where the translator keeps the page in the chosen
// language: a question on the body alone would stay Chinese in English.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Trash2 } from 'lucide-react';
import { FormFooter } from './FormFooter';
import { Modal, MODAL_EXIT_MS } from './Modal';

export interface ConfirmOptions {
  message: string;
  confirmLabel: string;
  danger?: boolean;
}

function ConfirmDialog({
  message,
  confirmLabel,
  danger,
  onAnswer,
}: ConfirmOptions & { onAnswer: (yes: boolean) => void }) {
  const [open, setOpen] = useState(true);
  const answer = (yes: boolean) => {
    if (!open) return;
    setOpen(false);
    onAnswer(yes);
  };
  return (
    <Modal
      open={open}
      title={message}
      onClose={() => answer(false)}
      maxWidthClassName="max-w-md"
      zIndexClassName="z-[90]"
      footer={
        <FormFooter
          onCancel={() => answer(false)}
          onSave={() => answer(true)}
          label={confirmLabel}
          icon={danger ? <Trash2 className="h-4 w-4" /> : null}
          danger={danger}
        />
      }
    />
  );
}

export function confirmAction(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    host.setAttribute('data-confirm-host', '');
    (document.getElementById('root') ?? document.body).appendChild(host);
    const root = createRoot(host);
    const onAnswer = (yes: boolean) => {
      resolve(yes);
      // The dialog plays its exit before its root goes away.
      window.setTimeout(() => {
        root.unmount();
        host.remove();
      }, MODAL_EXIT_MS + 20);
    };
    root.render(<ConfirmDialog {...options} onAnswer={onAnswer} />);
  });
}
