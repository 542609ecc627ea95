// The pages behind the routes. Each page is its own chunk, fetched the first time its
// route is shown, so the start page does not wait for the graph library.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { Loader2 } from 'lucide-react';
import type { Route } from '../lib/routes';

const VIEWS: Record<Route, LazyExoticComponent<ComponentType>> = {
  today: lazy(() => import('../views/today/TodayPage')),
  persons: lazy(() => import('../views/persons/PersonsPage')),
  graph: lazy(() => import('../views/graph/GraphPage')),
  interactions: lazy(() => import('../views/interactions/InteractionsPage')),
  profile: lazy(() => import('../views/profile/ProfilePage')),
  tags: lazy(() => import('../views/tags/TagsPage')),
  archives: lazy(() => import('../views/archives/ArchivesPage')),
  reminders: lazy(() => import('../views/reminders/RemindersPage')),
  projects: lazy(() => import('../views/projects/ProjectsPage')),
};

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
