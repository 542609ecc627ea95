// The page of the active route, and nothing of the others.
import type { ReactNode } from 'react';
import type { Route } from './routes';

export function RouteView({ activeRoute, pages }: { activeRoute: Route; pages: Record<Route, () => ReactNode> }) {
  return (
    <section data-testid={`route-${activeRoute}`} className="h-full">
      {pages[activeRoute]()}
    </section>
  );
}
