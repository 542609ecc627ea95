// The layout: the sidebar beside a column with the top bar (not on the graph and
// persons routes, which bring their own search) and the scrolling main area.
import type { ReactNode } from 'react';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import type { Route } from '../lib/routes';
import type { SearchOption } from './globalSearch';

const FRAMES: Partial<Record<Route, string>> = {
  graph: 'h-full bg-paper-100',
  today: 'w-full p-4 sm:px-[18px] xl:px-6 2xl:px-8',
};
const DEFAULT_FRAME = 'mx-auto w-full max-w-[1320px] px-5 py-4 sm:px-8 sm:py-7';

export function AppShell({
  activeRoute,
  onNavigate,
  searchQuery,
  onSearchChange,
  onOpenSearchResult,
  onOpenSettings,
  onQuickRecord,
  children,
}: {
  activeRoute: Route;
  onNavigate: (route: Route) => void;
  searchQuery: string;
  onSearchChange: (text: string) => void;
  onOpenSearchResult: (option: SearchOption) => void;
  onOpenSettings: () => void;
  onQuickRecord: () => void;
  children: ReactNode;
}) {
  const withTopBar = activeRoute !== 'graph' && activeRoute !== 'persons';
  return (
    <div className="app-shell flex h-screen overflow-hidden max-sm:flex-col" data-testid="app-shell">
      <Sidebar activeRoute={activeRoute} onNavigate={onNavigate} onOpenSettings={onOpenSettings} />
      <div className="flex min-w-0 flex-1 flex-col">
        {withTopBar ? (
          <TopBar
            searchQuery={searchQuery}
            onSearchChange={onSearchChange}
            onOpenSearchResult={onOpenSearchResult}
            onQuickRecord={onQuickRecord}
          />
        ) : null}
        <main className="app-main min-h-0 flex-1 overflow-y-auto">
          <div className={FRAMES[activeRoute] ?? DEFAULT_FRAME}>{children}</div>
        </main>
      </div>
    </div>
  );
}
