// A layer without the dialog frame: a card of its own over a dimmed backdrop (the welcome
// card, a person's business card). Like every dialog it takes the focus as it shows, keeps
// Tab inside, gives the focus back once closed, and answers Escape only while it is the
// layer opened last; Escape and the backdrop ask the caller to close.
import { useState, type ReactNode } from 'react';
import { focusableElements, useLayer } from './Layer';
import { LayerBackdrop } from './LayerBackdrop';
import { randomLayerId, useDialogKeys } from './Modal';

export interface OverlayProps {
  open: boolean;
  onClose: () => void;
  // The dialog's accessible name.
  label: string;
  backdropLabel: string;
  backdropClassName: string;
  // The classes of the whole layer (its z-index) and of the card.
  className: string;
  panelClassName: string;
  // Where the focus goes as it shows; by default its first control.
  initialFocus?: (panel: HTMLElement) => HTMLElement | null | undefined;
  testId?: string;
  children: ReactNode;
}

// The overlays appear and go at once; the focus comes back as soon as they are gone.
const OVERLAY_EXIT_MS = 0;

export function Overlay({
  open,
  onClose,
  label,
  backdropLabel,
  backdropClassName,
  className,
  panelClassName,
  initialFocus = (panel) => focusableElements(panel)[0],
  testId,
  children,
}: OverlayProps) {
  const [id] = useState(() => randomLayerId('overlay'));
  const layer = useLayer({ id, open, onClose, exitMs: OVERLAY_EXIT_MS, initialFocus });
  useDialogKeys(layer);
  if (layer.phase === 'hidden' || layer.phase === 'exiting') return null;
  return (
    <div className={`fixed inset-0 flex items-center justify-center p-4 ${className}`} data-testid={testId}>
      <LayerBackdrop label={backdropLabel} className={backdropClassName} onClick={layer.close} />
      <div ref={layer.panelRef} role="dialog" aria-modal="true" aria-label={label} className={panelClassName}>
        {children}
      </div>
    </div>
  );
}
