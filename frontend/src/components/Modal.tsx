// The dialog frame of every dialog: phases hidden → entering → visible → exiting, the
// focus put on its first field as it opens, kept inside while it shows and given back when
// it is gone, Escape and the
// backdrop asking the caller to close.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';

export type ModalPhase = 'hidden' | 'entering' | 'visible' | 'exiting';

export const MODAL_EXIT_MS = 200;

const FOCUSABLE = [
  'button:not([disabled]):not([tabindex="-1"])',
  'a[href]:not([tabindex="-1"])',
  'input:not([disabled]):not([tabindex="-1"])',
  'select:not([disabled]):not([tabindex="-1"])',
  'textarea:not([disabled]):not([tabindex="-1"])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]:not([tabindex="-1"])',
].join(',');

// The ids of the dialogs on screen, in the order they opened.
const OPEN_DIALOGS: string[] = [];

// How many dialogs show now: a layer that is no dialog (an overlay) leaves Escape to a
// dialog opened above it when there are more than when it opened.
export function openDialogCount(): number {
  return OPEN_DIALOGS.length;
}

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

// Where the focus goes when a dialog opens: its first field, so that typing can begin at
// once; without one, the first control of its content, then of its footer; only then the
// first of the whole panel (its close button).
export function initialFocusTarget(
  panel: HTMLElement,
  content: HTMLElement | null,
  footer: HTMLElement | null = null,
): HTMLElement | null {
  const scope = content ?? panel;
  return (
    firstField(scope) ??
    focusableElements(scope)[0] ??
    (footer ? focusableElements(footer)[0] : undefined) ??
    focusableElements(panel)[0] ??
    null
  );
}

function randomId(): string {
  let id = '';
  for (let i = 0; i < 7; i += 1) id += Math.floor(Math.random() * 36).toString(36);
  return `modal-${id}`;
}

export interface ModalProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  maxWidthClassName?: string;
  zIndexClassName?: string;
  onAfterEnter?: () => void;
}

export function Modal({
  open,
  title,
  description,
  onClose,
  children,
  footer,
  maxWidthClassName = 'max-w-3xl',
  zIndexClassName = 'z-50',
  onAfterEnter,
}: ModalProps) {
  const [phase, setPhase] = useState<ModalPhase>('hidden');
  const [id] = useState(randomId);
  const panelRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const footerRef = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const enteredCalled = useRef(false);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const onAfterEnterRef = useRef(onAfterEnter);
  onAfterEnterRef.current = onAfterEnter;

  // Opening remembers who had the focus; closing waits for the exit animation and gives
  // it back. Reopening during the exit cancels the pending hide.
  // The phase is read, not followed: only a change of `open` starts a transition.
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  useEffect(() => {
    const phase = phaseRef.current;
    if (open) {
      if (phase === 'hidden') {
        returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      }
      if (phase !== 'visible') {
        setPhase('entering');
        const frame = requestAnimationFrame(() => setPhase('visible'));
        return () => cancelAnimationFrame(frame);
      }
      return undefined;
    }
    if (phase === 'hidden') return undefined;
    setPhase('exiting');
    const timer = window.setTimeout(() => {
      setPhase('hidden');
      enteredCalled.current = false;
      returnFocus.current?.focus({ preventScroll: true });
      returnFocus.current = null;
    }, MODAL_EXIT_MS);
    return () => window.clearTimeout(timer);
  }, [open]);

  useEffect(() => {
    if (phase === 'entering' || phase === 'visible') {
      const panel = panelRef.current;
      if (panel && !panel.contains(document.activeElement))
        initialFocusTarget(panel, contentRef.current, footerRef.current)?.focus();
    }
    if (phase === 'visible' && !enteredCalled.current) {
      enteredCalled.current = true;
      onAfterEnterRef.current?.();
    }
  }, [phase]);

  // Only the dialog opened last answers the keyboard: Escape in a question or a
  // sub-dialog must not also close the dialog underneath it.
  const shown = phase === 'entering' || phase === 'visible';
  useEffect(() => {
    if (!shown) return undefined;
    OPEN_DIALOGS.push(id);
    return () => {
      const index = OPEN_DIALOGS.lastIndexOf(id);
      if (index >= 0) OPEN_DIALOGS.splice(index, 1);
    };
  }, [shown, id]);

  useEffect(() => {
    if (phase === 'hidden') return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (OPEN_DIALOGS[OPEN_DIALOGS.length - 1] !== id) return;
      // A side drawer opened above it (drawers are not on the dialogs' list) holds the
      // focus and answers its own keys; this one must not close underneath it.
      const active = document.activeElement;
      const drawer = active instanceof Element ? active.closest('[data-drawer]') : null;
      if (drawer !== null && panelRef.current !== null && !drawer.contains(panelRef.current)) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        onCloseRef.current();
        return;
      }
      if (event.key !== 'Tab' || !panelRef.current) return;
      const items = focusableElements(panelRef.current);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [phase, id]);

  if (phase === 'hidden') return null;
  const exiting = phase === 'exiting';
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={`${id}-title`}
      aria-describedby={description ? `${id}-desc` : undefined}
      data-phase={phase}
      // !m-0: a dialog placed inside a spaced column (space-y-*) must not take its margin.
      className={`fixed inset-0 !m-0 ${zIndexClassName} flex items-center justify-center p-4 ${exiting ? 'animate-fade-out' : 'animate-fade-in'}`}
      style={{
        backgroundColor: exiting ? 'rgba(17,24,39,0)' : 'rgba(17,24,39,0.45)',
        transition: 'background-color .2s',
      }}
    >
      <button
        type="button"
        aria-label="关闭背景"
        tabIndex={-1}
        className="absolute inset-0 h-full w-full cursor-default backdrop-blur-sm"
        onClick={() => onCloseRef.current()}
      />
      <div
        ref={panelRef}
        className={`app-modal relative flex max-h-[88vh] w-full ${maxWidthClassName} animate-scale-in flex-col overflow-hidden rounded-[20px] border shadow-floating contrast-more:border-2 dark:border-[#1A2027] dark:bg-[#101419] dark:text-[#F3F6F8]`}
      >
        <div className="app-modal-header flex items-center justify-between gap-4 border-b px-6 py-4 dark:border-[#1A2027] dark:bg-[#101419]">
          <div className="min-w-0">
            <h2 id={`${id}-title`} className="text-base font-semibold text-ink-950">
              {title}
            </h2>
            {description ? (
              <p id={`${id}-desc`} className="mt-1 text-sm text-ink-500 dark:text-[#A7B0BA]">
                {description}
              </p>
            ) : null}
          </div>
          <button
            type="button"
            aria-label="关闭"
            className="app-modal-close inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-xl dark:border-[#1A2027] dark:bg-[#0B0F13]"
            onClick={() => onCloseRef.current()}
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <div ref={contentRef} className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
          {children}
        </div>
        {footer ? (
          <div
            ref={footerRef}
            className="app-modal-footer flex items-center justify-end gap-2 border-t px-6 py-4 dark:border-[#1A2027] dark:bg-[#0B0F13]"
          >
            {footer}
          </div>
        ) : null}
      </div>
    </div>
  );
}
