// The relationship graph ("/graph"): loads the whole graph or, for a focus from the
// address or the UI store, the neighbourhood of one node, and falls back to the whole
// graph when the focus names no node.
import { useCallback, useEffect, useRef, useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { getEgoGraph } from '../../api';
import { tagsQuery } from '../../api/queries';
import { useUiStore } from '../../lib/uiStore';
import { GraphView } from './GraphView';
import { GraphNodeDialog } from './GraphNodeDialog';
import { GraphPersonCard } from './GraphPersonCard';
import { drawingAhead, findGraphNode, type GraphData, type GraphNode } from './graphModel';
import { asGraph, GLOBAL, graphPageKey, loadWholeGraph, type GraphAnswer } from './firstLoads';

const NOTICE_FROM_ROUTE = '未找到要聚焦的图谱节点，已返回全局图谱。';
const NOTICE_FROM_PAGE = '图谱节点不存在，已返回全局图谱。';

type GraphRequest =
  | { kind: 'global'; shown: boolean; serial: number }
  | { kind: 'ego'; nodeId: string; label: string; depth: 1 | 2; fromRoute: boolean; serial: number };

// The same empty graph on every render until the first answer: new empty lists would build
// the network anew at each render meanwhile.
const NO_GRAPH: GraphData = { nodes: [], edges: [] };
let serials = 0;

export default function GraphPage() {
  const graphFocus = useUiStore((state) => state.graphFocus);
  const clearGraphFocus = useUiStore((state) => state.clearGraphFocus);
  const setActiveRoute = useUiStore((state) => state.setActiveRoute);
  const [request, setRequest] = useState<GraphRequest | null>(null);
  // Set while the page itself clears the store's focus, so that clearing loads nothing more.
  const clearingFocus = useRef(false);

  const clearFocus = useCallback(() => {
    if (useUiStore.getState().graphFocus === null) return;
    clearingFocus.current = true;
    clearGraphFocus();
  }, [clearGraphFocus]);

  useEffect(() => {
    if (graphFocus) {
      setRequest({
        kind: 'ego',
        nodeId: graphFocus.nodeId,
        label: graphFocus.nodeId,
        depth: graphFocus.depth,
        fromRoute: true,
        serial: ++serials,
      });
    } else if (clearingFocus.current) {
      clearingFocus.current = false;
    } else {
      setRequest({ kind: 'global', shown: false, serial: ++serials });
    }
  }, [graphFocus]);

  const answerOf = async (): Promise<GraphAnswer> => {
    const current = request as GraphRequest;
    if (current.kind === 'global') return loadWholeGraph();
    let graph: GraphData;
    try {
      graph = asGraph(await getEgoGraph(current.nodeId, current.depth));
    } catch {
      clearFocus();
      return { ...(await loadWholeGraph()), notice: current.fromRoute ? NOTICE_FROM_ROUTE : NOTICE_FROM_PAGE };
    }
    const focus = findGraphNode(graph.nodes, current.nodeId);
    return {
      graph,
      mode: {
        type: 'ego',
        nodeId: focus?.id ?? current.nodeId,
        label: focus?.label ?? current.label,
        depth: current.depth,
      },
      autoOpenNodeId: focus?.id ?? null,
      notice: null,
    };
  };
  // The drawing's first steps are taken in tasks of their own before the answer is rendered.
  const load = async (): Promise<GraphAnswer> => {
    const answer = await answerOf();
    await drawingAhead(answer.graph);
    return answer;
  };
  // A request made again with the same focus is the same answer (its serial only says it was
  // made). The whole graph's may have been asked for as the window opened (./firstLoads).
  const answer = useQuery({
    queryKey: graphPageKey(
      request?.kind ?? null,
      request?.kind === 'ego' ? [request.nodeId, request.depth, request.label, request.fromRoute] : null,
    ),
    queryFn: load,
    enabled: request !== null,
    placeholderData: keepPreviousData,
    // The graph is large: an equal answer comes back as the very same value anyway.
    structuralSharing: false,
  });
  const data = answer.data;
  // Another request's answer still shows while this one loads.
  const loading = answer.isFetching && (answer.isPlaceholderData || answer.isPending);

  const tagList = useQuery(tagsQuery({ limit: 300 }));
  const tags = tagList.data?.items ?? [];

  // The notice stays until the next successful neighbourhood load.
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    if (data && data.notice !== undefined) setNotice(data.notice);
  }, [data]);

  const mode = data?.mode ?? GLOBAL;

  const focusEgo = useCallback((node: GraphNode, depth: 1 | 2) => {
    setRequest({ kind: 'ego', nodeId: node.id, label: node.label, depth, fromRoute: false, serial: ++serials });
  }, []);

  const returnGlobal = useCallback(() => {
    clearFocus();
    window.history.replaceState(null, '', '/graph');
    setRequest({ kind: 'global', shown: true, serial: ++serials });
  }, [clearFocus]);

  const refresh = useCallback(() => {
    if (mode.type === 'ego') {
      setRequest({
        kind: 'ego',
        nodeId: mode.nodeId,
        label: mode.label,
        depth: mode.depth,
        fromRoute: false,
        serial: ++serials,
      });
    } else {
      returnGlobal();
    }
  }, [mode, returnGlobal]);

  const openPersons = useCallback(() => {
    window.history.pushState(null, '', '/persons');
    setActiveRoute('persons');
  }, [setActiveRoute]);

  // The mount-time whole-graph load runs quietly; the page's own loads show "加载中".
  const showsLoading = loading && request !== null && (request.kind === 'ego' || request.shown);

  return (
    <div className="graph-page h-full">
      <GraphView
        nodes={(data?.graph ?? NO_GRAPH).nodes}
        edges={(data?.graph ?? NO_GRAPH).edges}
        tags={tags}
        mode={mode}
        loading={showsLoading}
        loaded={data !== undefined}
        notice={notice}
        autoOpenNodeId={data?.autoOpenNodeId ?? null}
        onReturnGlobal={returnGlobal}
        onFocusEgo={focusEgo}
        onRefreshGraph={refresh}
        onOpenPersons={openPersons}
        renderPanel={(panel) =>
          panel.node.type === 'person' ? (
            <GraphPersonCard node={panel.node} onClose={panel.onClose} onRefreshGraph={panel.onRefreshGraph} />
          ) : (
            <GraphNodeDialog
              node={panel.node}
              open
              onClose={panel.onClose}
              onFocusEgo={panel.onFocusEgo}
              onRefreshGraph={panel.onRefreshGraph}
            />
          )
        }
      />
    </div>
  );
}
