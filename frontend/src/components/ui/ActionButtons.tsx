// A row of buttons given as data: the page heads' actions, a card's edit and delete, a
// reminder's complete, snooze and ignore. Each button shows its icon before its label, or
// only the icon with the label as its name and tooltip.
import type { LucideIcon } from 'lucide-react';

export interface ButtonAction {
  label: string;
  onClick: () => void;
  icon?: LucideIcon;
  // In place of the row's class for every button.
  className?: string;
  iconOnly?: boolean;
}

export function ActionButtons({
  actions,
  className,
  iconClassName = 'h-4 w-4',
  decorativeIcons = false,
}: {
  actions: readonly ButtonAction[];
  className: string;
  iconClassName?: string;
  // Icons beside a visible label are hidden from screen readers.
  decorativeIcons?: boolean;
}) {
  return (
    <>
      {actions.map(({ label, onClick, icon: Icon, className: own, iconOnly }) => (
        <button
          key={label}
          type="button"
          className={own ?? className}
          aria-label={iconOnly ? label : undefined}
          title={iconOnly ? label : undefined}
          onClick={onClick}
        >
          {Icon ? <Icon className={iconClassName} aria-hidden={decorativeIcons || undefined} /> : null}
          {iconOnly ? null : label}
        </button>
      ))}
    </>
  );
}
