// The panel that slides in from the right for an entity's details. Phases hidden →
// entering → visible → exiting as the dialog frame has them; it opens with the focus on its
// first field, or on its close button when it only shows details; the focus stays inside while
// it shows and goes back where it came from once it is gone. Like the dialogs it is drawn
// where its host draws it, so what the host opens after it (a form, another drawer) lies
// above it; keys are handled only by the drawer that holds the focus (a dialog opened from
// the drawer handles its own).
import { useEffect, useState, type ReactNode } from 'react';
import { answerLayerKey, firstField, focusableElements, LayerFrame, useLayer, type LayerPhase } from './Layer';
import { LayerBackdrop } from './LayerBackdrop';

export type DrawerPhase = LayerPhase;

export const DRAWER_EXIT_MS = 250;

export interface SideDrawerProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  widthClassName?: string;
  onAfterEnter?: () => void;
  children?: ReactNode;
}

let drawerCount = 0;

const DRAWER_CLASSES = {
  header: 'flex items-start justify-between gap-4 border-b border-paper-200 px-6 py-4 dark:border-[#1A2027]',
  title: 'truncate text-lg font-semibold text-ink-950',
  description: 'mt-1 text-sm text-ink-500',
  close: 'border border-paper-200 bg-white text-ink-600 hover:bg-paper-100',
};

export function SideDrawer({
  open,
  title,
  description,
  onClose,
  widthClassName = 'max-w-[600px]',
  onAfterEnter,
  children,
}: SideDrawerProps) {
  const [id] = useState(() => `drawer-${(drawerCount += 1)}`);
  const layer = useLayer({
    id,
    open,
    onClose,
    exitMs: DRAWER_EXIT_MS,
    initialFocus: (panel, content) => (content && firstField(content)) ?? focusableElements(panel)[0],
    onAfterEnter,
  });
  const { phase, panelRef, close } = layer;

  useEffect(() => {
    if (phase === 'hidden') return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      const panel = panelRef.current;
      if (!panel || (event.key !== 'Escape' && event.key !== 'Tab')) return;
      // A dialog or drawer opened from this one (or above it) answers its own keys.
      const active = document.activeElement;
      const owner = active instanceof Element ? active.closest('[role="dialog"]') : null;
      if (owner !== null && owner !== panel) return;
      if (owner === null && topmostDrawer() !== panel) return;
      answerLayerKey(
        event,
        () => focusableElements(panel).filter((item) => item.closest('[role="dialog"]') === panel),
        close,
        owner === null,
      );
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [phase, panelRef, close]);

  if (phase === 'hidden') return null;
  const shown = phase === 'visible';
  return (
    <div className="side-drawer fixed inset-0 z-50 !m-0" data-phase={phase}>
      <LayerBackdrop
        label="关闭抽屉背景"
        style={{
          backgroundColor: 'rgba(17,24,39,0.30)',
          opacity: phase === 'exiting' ? 0 : 1,
          transition: `opacity ${DRAWER_EXIT_MS}ms ease`,
        }}
        onClick={close}
      />
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={description ? `${id}-desc` : undefined}
        data-drawer=""
        className={`side-drawer-panel absolute inset-y-0 right-0 flex w-full ${widthClassName} flex-col border-l border-paper-200 bg-paper-50 text-ink-950 shadow-floating dark:border-[#1A2027] dark:bg-[#101419] dark:text-[#F3F6F8]`}
        // "none" once in place: a transformed panel would hold the dialogs opened from it.
        style={{
          transform: shown ? 'none' : 'translateX(100%)',
          transition: `transform ${DRAWER_EXIT_MS}ms cubic-bezier(.2,.8,.2,1)`,
        }}
      >
        <LayerFrame layer={layer} title={title} description={description} classes={DRAWER_CLASSES}>
          {children}
        </LayerFrame>
      </div>
    </div>
  );
}

// The drawer opened last: with the focus nowhere in particular, it is the one that answers.
function topmostDrawer(): Element | null {
  const panels = document.querySelectorAll('[data-drawer]');
  return panels.length > 0 ? panels[panels.length - 1] : null;
}

// A drawer's content shown inline, as a section of another dialog ("收起" closes it).
export function EmbeddedDrawerSection({
  open,
  title,
  description,
  onClose,
  children,
}: {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
}) {
  if (!open) return null;
  return (
    <section className="embedded-drawer mt-4 rounded-2xl border border-blue-200 bg-blue-50/40 p-4">
      <div className="mb-3 flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="truncate text-base font-semibold text-ink-950">{title}</h3>
          {description ? <p className="mt-0.5 text-sm text-ink-500">{description}</p> : null}
        </div>
        <button type="button" className="app-button-secondary shrink-0" onClick={onClose}>
          收起
        </button>
      </div>
      {children}
    </section>
  );
}
