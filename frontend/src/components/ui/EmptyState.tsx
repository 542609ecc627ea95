// The card a view shows when it has nothing to list (and, for now, in place of the
// pages that are still to come).
import { isValidElement, type ComponentType, type ReactNode } from 'react';

export interface EmptyStateProps {
  icon?: ReactNode | ComponentType<{ className?: string }>;
  title: ReactNode;
  description?: ReactNode;
  action?: { label: ReactNode; onClick: () => void };
  compact?: boolean;
  primaryAction?: ReactNode;
}

export function EmptyState({ icon, title, description, action, compact = false, primaryAction }: EmptyStateProps) {
  let drawn: ReactNode = null;
  if (isValidElement(icon)) drawn = icon;
  else if (typeof icon === 'function' || (typeof icon === 'object' && icon !== null && '$$typeof' in icon)) {
    const Icon = icon as ComponentType<{ className?: string }>;
    drawn = <Icon className="h-5 w-5 text-moss-600" />;
  }
  return (
    <div
      className={`flex animate-slide-up flex-col items-center justify-center rounded-2xl border border-dashed border-paper-300 bg-paper-50/60 text-center ${compact ? 'p-5' : 'p-8'}`}
    >
      {drawn ? (
        <div className="mb-3 flex h-11 w-11 items-center justify-center rounded-xl bg-white shadow-soft">{drawn}</div>
      ) : null}
      <h3 className="text-base font-semibold text-ink-950">{title}</h3>
      {description ? <p className="mt-1.5 max-w-md text-sm text-ink-500">{description}</p> : null}
      {action || primaryAction ? (
        <div className="mt-4 flex flex-wrap items-center justify-center gap-2">
          {action ? (
            <button type="button" className="app-button-primary" onClick={action.onClick}>
              {action.label}
            </button>
          ) : null}
          {primaryAction}
        </div>
      ) : null}
    </div>
  );
}
