// A person's less used facts, folded under "更多信息" until opened. The host keeps whether
// it is open, so a dialog that hides its body can keep the fold as it was.
import type { ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';

export function MoreSection({
  open,
  onToggle,
  className,
  bodyClassName,
  children,
}: {
  open: boolean;
  onToggle: () => void;
  className: string;
  bodyClassName: string;
  children: ReactNode;
}) {
  return (
    <section className={className}>
      <button
        type="button"
        aria-expanded={open}
        className="flex w-full items-center justify-between px-4 py-3 text-sm font-semibold text-ink-950"
        onClick={onToggle}
      >
        更多信息
        <ChevronDown className={`h-4 w-4 transition ${open ? 'rotate-180' : ''}`} />
      </button>
      {open ? <div className={bodyClassName}>{children}</div> : null}
    </section>
  );
}
