// A person's less used facts, folded under "更多信息" until opened. The host keeps whether
// it is open, so a dialog that hides its body can keep the fold as it was.
import type { ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';

// How the fold looks where it stands: a panel of the person detail, or a part of the
// person editor's form.
const LOOKS = {
  detail: { section: 'app-panel rounded-2xl border', body: 'space-y-3 px-4 pb-4' },
  editor: { section: 'rounded-2xl border border-paper-200', body: 'space-y-4 px-4 pb-4' },
};

export function MoreSection({
  open,
  onToggle,
  look,
  children,
}: {
  open: boolean;
  onToggle: () => void;
  look: keyof typeof LOOKS;
  children: ReactNode;
}) {
  const { section, body } = LOOKS[look];
  return (
    <section className={section}>
      <button
        type="button"
        aria-expanded={open}
        className="flex w-full items-center justify-between px-4 py-3 text-sm font-semibold text-ink-950"
        onClick={onToggle}
      >
        更多信息
        <ChevronDown className={`h-4 w-4 transition ${open ? 'rotate-180' : ''}`} />
      </button>
      {open ? <div className={body}>{children}</div> : null}
    </section>
  );
}
