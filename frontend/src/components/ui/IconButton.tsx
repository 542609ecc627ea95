// A button that shows only an icon. Its label names it for screen readers and, unless
// `tooltip` is false, shows as its tooltip too.
import type { ButtonHTMLAttributes } from 'react';
import type { LucideIcon } from 'lucide-react';

export function IconButton({
  label,
  icon: Icon,
  iconClassName = 'h-4 w-4',
  tooltip = true,
  ...button
}: {
  label: string;
  icon: LucideIcon;
  iconClassName?: string;
  tooltip?: boolean;
} & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'title' | 'aria-label' | 'children'>) {
  return (
    <button type="button" title={tooltip ? label : undefined} aria-label={label} {...button}>
      <Icon className={iconClassName} />
    </button>
  );
}
