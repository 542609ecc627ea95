// What the dialog frame (Modal) and the side drawer (SideDrawer) share: a layer that goes
// hidden → entering → visible → exiting, remembers who had the focus when it opened, puts
// the focus inside as it shows, keeps Tab inside while it shows and gives the focus back
// once its exit is over. Each layer keeps its own rule for which keys it answers and where
// the focus starts; reopening during the exit cancels the pending hide.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { IconButton } from './IconButton';

export type LayerPhase = 'hidden' | 'entering' | 'visible' | 'exiting';

const FOCUSABLE = [
  'button:not([disabled]):not([tabindex="-1"])',
  'a[href]:not([tabindex="-1"])',
  'input:not([disabled]):not([tabindex="-1"])',
  'select:not([disabled]):not([tabindex="-1"])',
  'textarea:not([disabled]):not([tabindex="-1"])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]:not([tabindex="-1"])',
].join(',');

export function focusableElements(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

const FIELDS = [
  'input:not([disabled]):not([type="hidden"]):not([tabindex="-1"])',
  'select:not([disabled]):not([tabindex="-1"])',
  'textarea:not([disabled]):not([tabindex="-1"])',
  '[contenteditable="true"]:not([tabindex="-1"])',
  '[role="listbox"]:not([tabindex="-1"])',
].join(',');

export function firstField(root: HTMLElement): HTMLElement | null {
  return root.querySelector<HTMLElement>(FIELDS);
}

export interface LayerOptions {
  // Names the title and description (`${id}-title`, `${id}-desc`).
  id: string;
  open: boolean;
  onClose: () => void;
  exitMs: number;
  // Where the focus goes as the layer shows, unless it is inside already.
  initialFocus: (panel: HTMLElement, content: HTMLElement | null) => HTMLElement | null | undefined;
  onAfterEnter?: () => void;
}

// Whether the focus went on from a closing layer to something else that still shows (a
// dialog opened as it closed, or what a press outside a popover chose): that keeps it. A
// layer's own ground and panel, or nothing (the layer is gone), give it back.
function focusMovedOn(panel: HTMLElement | null): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return false;
  const layer = panel?.parentElement ?? panel;
  return !layer?.contains(active);
}

export function useLayer({ id, open, onClose, exitMs, initialFocus, onAfterEnter }: LayerOptions) {
  const [phase, setPhase] = useState<LayerPhase>('hidden');
  const panelRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const enteredCalled = useRef(false);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // Stable, and always the caller's latest onClose.
  const [close] = useState(() => () => onCloseRef.current());
  const initialFocusRef = useRef(initialFocus);
  initialFocusRef.current = initialFocus;
  const onAfterEnterRef = useRef(onAfterEnter);
  onAfterEnterRef.current = onAfterEnter;

  // The phase is read, not followed: only a change of `open` starts a transition.
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  useEffect(() => {
    const current = phaseRef.current;
    if (open) {
      if (current === 'hidden') {
        returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      }
      if (current === 'visible') return undefined;
      setPhase('entering');
      const frame = requestAnimationFrame(() => setPhase('visible'));
      return () => cancelAnimationFrame(frame);
    }
    if (current === 'hidden') return undefined;
    setPhase('exiting');
    const timer = window.setTimeout(() => {
      setPhase('hidden');
      enteredCalled.current = false;
      if (!focusMovedOn(panelRef.current)) returnFocus.current?.focus({ preventScroll: true });
      returnFocus.current = null;
    }, exitMs);
    return () => window.clearTimeout(timer);
  }, [open, exitMs]);

  useEffect(() => {
    if (phase === 'entering' || phase === 'visible') {
      const panel = panelRef.current;
      if (panel && !panel.contains(document.activeElement)) initialFocusRef.current(panel, contentRef.current)?.focus();
    }
    if (phase === 'visible' && !enteredCalled.current) {
      enteredCalled.current = true;
      onAfterEnterRef.current?.();
    }
  }, [phase]);

  return { id, phase, panelRef, contentRef, close };
}

// Escape asks to close; Tab and Shift+Tab go round `items`, from the last to the first and
// back. `anywhere`: the focus is outside the items, and Tab comes back to them at once.
export function answerLayerKey(
  event: KeyboardEvent,
  items: () => HTMLElement[],
  close: () => void,
  anywhere = false,
): void {
  if (event.key === 'Escape') {
    event.stopPropagation();
    close();
    return;
  }
  if (event.key !== 'Tab') return;
  const list = items();
  if (list.length === 0) return;
  const first = list[0];
  const last = list[list.length - 1];
  if (event.shiftKey && (anywhere || document.activeElement === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (anywhere || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}

// The title row (with its description and close button) and the scrolling content of a
// layer; each layer gives its own classes.
export function LayerFrame({
  layer: { id, close, contentRef },
  title,
  description,
  classes,
  children,
}: {
  layer: Pick<ReturnType<typeof useLayer>, 'id' | 'close' | 'contentRef'>;
  title: ReactNode;
  description?: ReactNode;
  classes: { header: string; title: string; description: string; close: string };
  children?: ReactNode;
}) {
  return (
    <>
      <div className={classes.header}>
        <div className="min-w-0">
          <h2 id={`${id}-title`} className={classes.title}>
            {title}
          </h2>
          {description ? (
            <p id={`${id}-desc`} className={classes.description}>
              {description}
            </p>
          ) : null}
        </div>
        <IconButton
          label="关闭"
          icon={X}
          tooltip={false}
          className={`app-modal-close inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-xl ${classes.close}`}
          onClick={close}
        />
      </div>
      {/* A dialog that is only a question (its title) shows no empty band above its buttons. */}
      <div ref={contentRef} className="min-h-0 flex-1 overflow-y-auto px-6 py-5 empty:hidden">
        {children}
      </div>
    </>
  );
}
