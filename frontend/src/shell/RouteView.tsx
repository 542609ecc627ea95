// The page of the active route, and nothing of the others. Memoised: opening a dialog of
// the frame (the settings, a quick record) re-renders the frame, and must not draw the
// route's page again, which on a large workspace costs hundreds of milliseconds.
import { memo, type ReactNode } from 'react';
import type { Route } from '../lib/routes';

export const RouteView = memo(function RouteView({
  activeRoute,
  pages,
}: {
  activeRoute: Route;
  pages: Record<Route, () => ReactNode>;
}) {
  return (
    <section data-testid={`route-${activeRoute}`} className="h-full">
      {pages[activeRoute]()}
    </section>
  );
});
