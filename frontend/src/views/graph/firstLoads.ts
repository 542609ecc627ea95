// The graph's first load, asked for as the window opens on the graph: the back end makes the
// whole graph while the page's code (the graph library with it) is still arriving, instead of
// being asked only once the page has mounted. The answer goes into the query cache under the
// page's own key, where the page finds it in flight or come. This module stays out of the
// page's chunk: it holds no drawing code.
import type { QueryClient } from '@tanstack/react-query';
import { getPageGraph } from '../../api';
import { queryClient } from '../../api/queries';
import { routeFromAddress } from '../../lib/routes';
import type { GraphMode } from './GraphView';
import type { GraphData } from './graphModel';

export interface GraphAnswer {
  graph: GraphData;
  mode: GraphMode;
  autoOpenNodeId: string | null;
  // undefined keeps the notice shown; null clears it.
  notice: string | null | undefined;
}

export const GLOBAL: GraphMode = { type: 'global' };

export function asGraph(answer: GraphData | null | undefined): GraphData {
  return { nodes: answer?.nodes ?? [], edges: answer?.edges ?? [] };
}

// The key of the page's answer: the whole graph's (`focus` null), or a node's neighbourhood's.
// Under the graph commands' key head: a change of any records folder asks again.
export function graphPageKey(kind: 'global' | 'ego' | null, focus: readonly unknown[] | null) {
  return ['graph', 'page', kind, focus] as const;
}

export async function loadWholeGraph(): Promise<GraphAnswer> {
  return { graph: asGraph(await getPageGraph()), mode: GLOBAL, autoOpenNodeId: null, notice: undefined };
}

// The graph is large: an equal answer comes back as the very same value anyway.
export const wholeGraphQuery = () => ({
  queryKey: graphPageKey('global', null),
  queryFn: loadWholeGraph,
  structuralSharing: false,
});

// An address that focuses a node opens on that node's neighbourhood, which the page asks for
// itself. An answer the cache holds fresh is not asked for again.
export function startGraphLoads(client: QueryClient = queryClient): void {
  if (routeFromAddress(window.location.pathname, window.location.search).graphFocus) return;
  void client.prefetchQuery(wholeGraphQuery());
}
