// The dialog frame of every dialog, a layer (./Layer) centred over a dimmed backdrop: the
// focus is put on its first field as it opens, kept inside while it shows and given back
// when it is gone; Escape and the backdrop ask the caller to close.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { answerLayerKey, firstField, focusableElements, LayerFrame, useLayer, type LayerPhase } from './Layer';
import { LayerBackdrop } from './LayerBackdrop';

export type ModalPhase = LayerPhase;

export const MODAL_EXIT_MS = 200;

// The ids of the dialogs on screen, in the order they opened.
const OPEN_DIALOGS: string[] = [];

// How many dialogs show now: a layer that is no dialog (an overlay) leaves Escape to a
// dialog opened above it when there are more than when it opened.
export function openDialogCount(): number {
  return OPEN_DIALOGS.length;
}

// Puts a shown layer on the list of dialogs and lets it answer Escape and Tab while it is
// the one opened last: Escape in a question or a sub-dialog must not also close the dialog
// underneath it. Every dialog and overlay goes through it.
export function useDialogKeys({
  id,
  phase,
  panelRef,
  close,
}: Pick<ReturnType<typeof useLayer>, 'id' | 'phase' | 'panelRef' | 'close'>) {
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
      const panel = panelRef.current;
      answerLayerKey(event, () => (panel ? focusableElements(panel) : []), close);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [phase, id, panelRef, close]);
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

// The panel does not clip its children to its rounded corners: in the window, painting
// without a GPU, a rounded clip around the content's scroll layer has the compositor compile
// programs as the dialog opens (most of a second on a first opening, again on every launch).
// The header and the footer round their own backgrounds to the panel's inner corners instead.
const MODAL_CLASSES = {
  header:
    'app-modal-header flex items-center justify-between gap-4 rounded-t-[19px] border-b px-6 py-4 contrast-more:rounded-t-[18px] dark:border-[#1A2027] dark:bg-[#101419]',
  title: 'text-base font-semibold text-ink-950',
  description: 'mt-1 text-sm text-ink-500 dark:text-[#A7B0BA]',
  close: 'dark:border-[#1A2027] dark:bg-[#0B0F13]',
};

export function randomLayerId(kind = 'modal'): string {
  let id = '';
  for (let i = 0; i < 7; i += 1) id += Math.floor(Math.random() * 36).toString(36);
  return `${kind}-${id}`;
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
  const [id] = useState(() => randomLayerId());
  const footerRef = useRef<HTMLDivElement>(null);
  const layer = useLayer({
    id,
    open,
    onClose,
    exitMs: MODAL_EXIT_MS,
    initialFocus: (panel, content) => initialFocusTarget(panel, content, footerRef.current),
    onAfterEnter,
  });
  const { phase, panelRef, close } = layer;

  useDialogKeys(layer);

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
      <LayerBackdrop label="关闭背景" className="layer-ground-blur" onClick={close} />
      <div
        ref={panelRef}
        className={`app-modal relative flex max-h-[88vh] w-full ${maxWidthClassName} animate-scale-in flex-col rounded-[20px] border shadow-floating contrast-more:border-2 dark:border-[#1A2027] dark:bg-[#101419] dark:text-[#F3F6F8]`}
      >
        <LayerFrame layer={layer} title={title} description={description} classes={MODAL_CLASSES}>
          {children}
        </LayerFrame>
        {footer ? (
          <div
            ref={footerRef}
            className="app-modal-footer flex items-center justify-end gap-2 rounded-b-[19px] border-t px-6 py-4 contrast-more:rounded-b-[18px] dark:border-[#1A2027] dark:bg-[#0B0F13]"
          >
            {footer}
          </div>
        ) : null}
      </div>
    </div>
  );
}
