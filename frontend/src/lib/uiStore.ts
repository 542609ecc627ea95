// The page-wide UI state: the route shown, the top bar's search text and the graph's focus.
import { create } from 'zustand';
import { graphFocusAddress, routeFromAddress, type GraphFocus, type Route } from './routes';

export interface UiState {
  activeRoute: Route;
  searchQuery: string;
  graphFocus: GraphFocus | null;
  setActiveRoute: (route: Route) => void;
  setSearchQuery: (text: string) => void;
  navigateToGraphFocus: (nodeId: string, depth?: 1 | 2) => void;
  clearGraphFocus: () => void;
}

export const useUiStore = create<UiState>((set) => ({
  activeRoute: 'today',
  searchQuery: '',
  graphFocus: null,
  setActiveRoute: (route) => set({ activeRoute: route }),
  setSearchQuery: (text) => set({ searchQuery: text }),
  navigateToGraphFocus: (nodeId, depth = 1) => {
    window.history.pushState(null, '', graphFocusAddress(nodeId, depth));
    set({ activeRoute: 'graph', graphFocus: { nodeId, depth } });
  },
  clearGraphFocus: () => set({ graphFocus: null }),
}));

// Said on the window after every `navigate`, with {route, address}: a page that is already
// showing learns of a new request in its address ("n" on the persons page), which
// pushState alone would not tell it.
export const NAVIGATE_EVENT = 'kithward:navigate';

// Navigation from the sidebar, the shortcuts and the onboarding: a new history entry
// and the route; nothing else changes (a graph focus stays as it was).
export function navigate(route: Route, address: string = `/${route}`): void {
  window.history.pushState(null, '', address);
  useUiStore.getState().setActiveRoute(route);
  window.dispatchEvent(new CustomEvent(NAVIGATE_EVENT, { detail: { route, address } }));
}

// Follows the address (at start and on every history move).
export function applyAddress(location: { pathname: string; search: string } = window.location): void {
  const target = routeFromAddress(location.pathname, location.search);
  if (target.replaceWith) window.history.replaceState(null, '', target.replaceWith);
  useUiStore.getState().setActiveRoute(target.route);
  if (target.graphFocus) useUiStore.setState({ graphFocus: target.graphFocus });
}
