// A small card anchored beside what opened it, over the page without a backdrop (a day of
// the heat map). It is a layer like every dialog: it answers Escape and keeps Tab among its
// controls while it is the layer opened last, and gives the focus back to where it was
// when it opened once it closes. It takes the focus only when `initialFocus` names a
// control (opened from the keyboard); opened by the pointer it leaves the focus where it is.
import { useState, type CSSProperties, type ReactNode } from 'react';
import { useLayer } from './Layer';
import { randomLayerId, useDialogKeys } from './Modal';

export interface PopoverProps {
  open: boolean;
  onClose: () => void;
  // The card's accessible name.
  label: string;
  className: string;
  style?: CSSProperties;
  initialFocus?: (panel: HTMLElement) => HTMLElement | null | undefined;
  children: ReactNode;
}

// A popover goes at once; the focus comes back as soon as it is gone.
const POPOVER_EXIT_MS = 0;

const leaveFocus = () => null;

export function Popover({ open, onClose, label, className, style, initialFocus = leaveFocus, children }: PopoverProps) {
  const [id] = useState(() => randomLayerId('popover'));
  const layer = useLayer({ id, open, onClose, exitMs: POPOVER_EXIT_MS, initialFocus });
  useDialogKeys(layer);
  if (layer.phase === 'hidden' || layer.phase === 'exiting') return null;
  return (
    <div ref={layer.panelRef} role="dialog" aria-label={label} className={className} style={style}>
      {children}
    </div>
  );
}
