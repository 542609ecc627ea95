// The nine routes of the layout and how an address maps onto them.
export const ROUTES = [
  'today',
  'persons',
  'graph',
  'interactions',
  'profile',
  'tags',
  'archives',
  'reminders',
  'projects',
] as const;
export type Route = (typeof ROUTES)[number];

export interface GraphFocus {
  nodeId: string;
  depth: 1 | 2;
}

export interface AddressRoute {
  route: Route;
  // Set when the address is exactly "/": the entry is replaced by "/today".
  replaceWith?: string;
  // The graph's focus from "?focus=...&depth=..."; absent leaves the current focus alone.
  graphFocus?: GraphFocus;
}

// The route an address shows; any path that names no route shows today (and stays).
export function routeFromAddress(pathname: string, search: string): AddressRoute {
  if (pathname === '/') return { route: 'today', replaceWith: '/today' };
  const route = (ROUTES as readonly string[]).find((name) => `/${name}` === pathname) as Route | undefined;
  if (!route) return { route: 'today' };
  if (route !== 'graph') return { route };
  const params = new URLSearchParams(search);
  const focus = params.get('focus');
  if (!focus) return { route };
  return { route, graphFocus: { nodeId: focus, depth: params.get('depth') === '2' ? 2 : 1 } };
}

export function graphFocusAddress(nodeId: string, depth: 1 | 2): string {
  return `/graph?focus=${encodeURIComponent(nodeId)}&depth=${depth}`;
}
