// The heading block of the list pages: the page title as the main heading, an optional
// line under it and an optional action area on the right, stacked under the title on
// narrow windows. A page with one action gives it as data: the primary button, its icon
// turning into a spinner while the action runs.
import type { ReactNode } from 'react';
import { Loader2, type LucideIcon } from 'lucide-react';

export interface PageAction {
  label: string;
  icon: LucideIcon;
  onClick: () => void;
  disabled?: boolean;
  busy?: boolean;
}

export interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  action?: PageAction;
}

function ActionButton({ label, icon: Icon, onClick, disabled, busy }: PageAction) {
  return (
    <button type="button" className="app-button-primary" disabled={disabled} onClick={onClick}>
      {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Icon className="h-4 w-4" />}
      {label}
    </button>
  );
}

export function PageHeader({ title, description, actions: given, action }: PageHeaderProps) {
  const actions = action ? <ActionButton {...action} /> : given;
  return (
    <header className="page-header flex flex-col gap-3 md:flex-row md:items-end md:justify-between">
      <div className="min-w-0">
        <h1 className="text-2xl font-bold tracking-tight text-ink-950">{title}</h1>
        {description ? <p className="mt-1 text-sm text-ink-500">{description}</p> : null}
      </div>
      {actions ? <div className="flex shrink-0 flex-wrap items-center gap-2">{actions}</div> : null}
    </header>
  );
}
