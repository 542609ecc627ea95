// The pages behind the routes. Each page is its own chunk, fetched the first time its
// route is shown, so the start page does not wait for the graph library.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import type { QueryClient } from '@tanstack/react-query';
import { Loader2 } from 'lucide-react';
import { queryClient } from '../api/queries';
import type { Route } from '../lib/routes';
import { startGraphLoads } from '../views/graph/firstLoads';
import { startInteractionsLoads } from '../views/interactions/firstLoads';
import { startTodayLoads } from '../views/today/earlyLoads';

const CODE: Record<Route, () => Promise<{ default: ComponentType }>> = {
  today: () => import('../views/today/TodayPage'),
  persons: () => import('../views/persons/PersonsPage'),
  graph: () => import('../views/graph/GraphPage'),
  interactions: () => import('../views/interactions/InteractionsPage'),
  profile: () => import('../views/profile/ProfilePage'),
  tags: () => import('../views/tags/TagsPage'),
  archives: () => import('../views/archives/ArchivesPage'),
  reminders: () => import('../views/reminders/RemindersPage'),
  projects: () => import('../views/projects/ProjectsPage'),
};
const VIEWS = Object.fromEntries(Object.entries(CODE).map(([route, code]) => [route, lazy(code)])) as Record<
  Route,
  LazyExoticComponent<ComponentType>
>;

// What a page loads first, asked for before its code has arrived (the start page's), and
// for the log, before it draws when its route is entered.
type Loads = (client: QueryClient) => void;
const FIRST_LOADS: Partial<Record<Route, Loads>> = { today: startTodayLoads, graph: startGraphLoads };
const ENTRY_LOADS: Partial<Record<Route, Loads>> = { interactions: startInteractionsLoads };

// Fetches the code of the route the window opens on while the back end is asked whether a
// workspace is open; the page then mounts as soon as it is, instead of only starting to
// fetch its code then. A failed fetch is left to the page's own, which reports it.
export function fetchPageCode(route: Route): void {
  CODE[route]().catch(() => undefined);
}

// Starts the first loads of the route the window opens on. An answer held fresh is not
// asked for again.
export function startFirstLoads(route: Route, client: QueryClient = queryClient): void {
  (FIRST_LOADS[route] ?? ENTRY_LOADS[route])?.(client);
}

// What the window opens on, asked for as the page's script starts, beside the question
// whether a workspace is open: the route's code and its first loads. The back end answers
// one call at a time in the order asked, so the start page's answers are made right after
// the status, instead of once the status has come back, the frame has drawn and the page's
// code has arrived. With no workspace open they fail, and the frame forgets them.
export function startOpening(route: Route, client: QueryClient = queryClient): void {
  fetchPageCode(route);
  startFirstLoads(route, client);
  if (route === 'today') preloadStartPageChunks();
}

// The shared chunks of the today page's code, named in the page's head by the build
// (vite.config.ts), asked for right after its first loads, beside the page's own chunk:
// found by the browser in that chunk, they were asked for only once it had been read,
// behind the first render.
function preloadStartPageChunks(): void {
  const named = document.head.querySelector<HTMLMetaElement>('meta[name="kithward-start-page-chunks"]');
  for (const href of named?.content.split(' ').filter(Boolean) ?? []) {
    const link = document.createElement('link');
    link.rel = 'modulepreload';
    link.crossOrigin = '';
    link.href = href;
    document.head.appendChild(link);
  }
}

// Starts the loads of a route entered from another, before its page renders.
export function startEntryLoads(route: Route): void {
  ENTRY_LOADS[route]?.(queryClient);
}

function PageLoading() {
  return (
    <div className="page-loading flex h-full items-center justify-center text-slate-400" aria-busy="true">
      <Loader2 className="h-5 w-5 animate-spin" aria-hidden />
    </div>
  );
}

function page(route: Route): () => JSX.Element {
  const View = VIEWS[route];
  return () => (
    <Suspense fallback={<PageLoading />}>
      <View />
    </Suspense>
  );
}

export const PAGES = Object.fromEntries(Object.keys(VIEWS).map((route) => [route, page(route as Route)])) as Record<
  Route,
  () => JSX.Element
>;
