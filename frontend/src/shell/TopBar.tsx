// The bar over the content: the global search and "快速记录". It stacks above the main area,
// so that the search's results lie over the page's own raised parts (the today deck).
import { Plus } from 'lucide-react';
import { GlobalSearch } from './GlobalSearch';
import type { SearchOption } from './globalSearch';

export function TopBar({
  searchQuery,
  onSearchChange,
  onOpenSearchResult,
  onQuickRecord,
}: {
  searchQuery: string;
  onSearchChange: (text: string) => void;
  onOpenSearchResult: (option: SearchOption) => void;
  onQuickRecord: () => void;
}) {
  return (
    <header className="app-topbar relative z-30 flex min-h-16 items-center justify-between gap-4 border-b px-4 py-3 sm:px-6">
      <div className="w-full min-w-[180px] max-w-[540px]">
        <GlobalSearch value={searchQuery} onChange={onSearchChange} onOpen={onOpenSearchResult} />
      </div>
      <button type="button" className="topbar-quick-button shrink-0" onClick={onQuickRecord}>
        <Plus className="h-4 w-4" />
        <span className="max-sm:hidden">快速记录</span>
      </button>
    </header>
  );
}
