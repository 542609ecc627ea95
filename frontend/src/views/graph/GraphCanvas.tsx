// The network instance over two data sets: built anew when the drawn graph or a drawing
// mode changes, restyled in place (data-set updates) for hover, selection and zoom level,
// and moved by the camera commands of the view.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { Users } from 'lucide-react';
import { DataSet } from 'vis-data/esnext';
import { Network, type Options } from 'vis-network/esnext';
import 'vis-network/styles/vis-network.css';
import { EmptyState } from '../../components/ui/EmptyState';
import { inTasks, runSteps } from '../../lib/steps';
import {
  emphasisChanges,
  layoutPercent,
  partFor,
  progressShown,
  graphIncidence,
  READABLE_LABEL_PX,
  styleGraphNode,
  type GraphEdge,
  type GraphEmphasis,
  type GraphNode,
  type LayoutMode,
  type ZoomLevel,
} from './graphModel';
import {
  edgeItem,
  networkInputsSteps,
  type Built,
  type EdgeItem,
  type NetworkInputs,
  type NetworkInternals,
  type NodeItem,
} from './graphCanvasBuilt';
import {
  addUndrawn,
  drawNodesInBatches,
  movePictureWithView,
  pointAtNodesOnly,
  skipUnusedPasses,
  strokeEdgesByLook,
} from './graphCanvasDrawing';
import {
  cameraMove,
  currentPositions,
  EASING,
  focusOn,
  followFocus,
  runLayout,
  startPhysics,
  stopPhysics,
} from './graphCanvasMotion';
import { restyleStep } from './graphCanvasRestyle';
import { edgeLayer } from './graphCanvasLayer';
import { drawnEmphasis } from './graphCanvasEmphasis';
import { linesIncidence } from './graphEdgeLines';
import { useDarkTheme } from './useDarkTheme';

export type ZoomCommand = 'in' | 'out' | null;

// "physics": a small graph, settled by the network itself; "precomputed": laid out by a
// worker and drawn without physics (see `layoutModeFor`).

export interface GraphCanvasProps {
  nodes: GraphNode[];
  edges: GraphEdge[];
  selectedNodeId: string | null;
  avatarMode: boolean;
  circleColorMode: boolean;
  focusNodeId: string | null;
  fitNonce: number;
  releaseNonce: number;
  zoomCommand: ZoomCommand;
  onZoomCommandHandled: () => void;
  onSelectNode: (node: GraphNode) => void;
  onOpenPersons: () => void;
  layoutMode?: LayoutMode;
  // False until the first answer arrived, so a graph being loaded does not read as empty.
  loaded?: boolean;
}

const DETAIL_SCALE = 0.82;
// The network ends a zoom (and draws the view afresh) a quarter of a second after the last
// turn of the wheel.
const ZOOM_END_MS = 260;
// Labels too small to read are not drawn (the network's own rule, by on-screen size).
const LABEL_SCALING = { label: { enabled: false, drawThreshold: READABLE_LABEL_PX } };
// A graph laid out in the worker is handed to the network a part at a time, in tasks of
// about this many milliseconds: the network takes every node through all of its options,
// tens of microseconds each, and a thousand nodes in one task blocked the page for a second
// on a loaded machine. Each part is sized from how long the last one took (see `partFor`).
// The first part follows the network's making in the next task and is drawn at once; leaving
// the page between two tasks stops the rest. Its edges the canvas draws itself (see
// `edgeLines`), as their nodes arrive.
const HANDOVER_MS = 30;
const FIRST_NODE_PART = 100;
const SEED_SPACING = 60;

// Runs `act` on the graph drawn each time a request's count changes after the first render
// (the buttons that fit the view and release the nodes); a camera move under way stops.
function useOnRequest(nonce: number, builtRef: RefObject<Built | null>, act: (built: Built) => void) {
  const last = useRef(nonce);
  const latest = useRef(act);
  latest.current = act;
  useEffect(() => {
    if (nonce === last.current) return;
    last.current = nonce;
    const built = builtRef.current;
    if (!built) return;
    built.focusing = null;
    latest.current(built);
  }, [nonce, builtRef]);
}

function networkOptions(mode: LayoutMode): Options {
  const precomputed = mode === 'precomputed';
  return {
    autoResize: true,
    interaction: {
      hover: true,
      hoverConnectedEdges: false,
      multiselect: false,
      navigationButtons: false,
      selectConnectedEdges: false,
      keyboard: false,
      tooltipDelay: 120,
      // Thousands of edges cost a redraw each; leave them out while the view moves.
      hideEdgesOnDrag: precomputed,
      hideEdgesOnZoom: precomputed,
    },
    physics: {
      enabled: !precomputed,
      maxVelocity: 22,
      minVelocity: 0.45,
      // The first settled layout is fitted (or focused) by the canvas itself, animated; the
      // network's own immediate fit would cancel that.
      stabilization: { iterations: 160, updateInterval: 20, fit: false },
      solver: 'barnesHut',
      barnesHut: {
        gravitationalConstant: -4400,
        centralGravity: 0.1,
        springLength: 108,
        springConstant: 0.028,
        damping: 0.38,
        avoidOverlap: 0.32,
      },
    },
    layout: { improvedLayout: !precomputed },
    nodes: { chosen: true, scaling: LABEL_SCALING },
    edges: { chosen: true, arrows: { to: { enabled: false } }, scaling: LABEL_SCALING },
  };
}

export function GraphCanvas({
  nodes,
  edges,
  selectedNodeId,
  avatarMode,
  circleColorMode,
  focusNodeId,
  fitNonce,
  releaseNonce,
  zoomCommand,
  onZoomCommandHandled,
  onSelectNode,
  onOpenPersons,
  layoutMode = 'physics',
  loaded = true,
}: GraphCanvasProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const builtRef = useRef<Built | null>(null);
  const hoveredRef = useRef<string | null>(null);
  const draggedRef = useRef<string | null>(null);
  const [zoomLevel, setZoomLevel] = useState<ZoomLevel>('overview');
  const [generation, setGeneration] = useState(0);
  const [progress, setProgress] = useState<number | null>(null);
  const dark = useDarkTheme();
  const zoomRef = useRef(zoomLevel);
  zoomRef.current = zoomLevel;
  const selectRef = useRef(onSelectNode);
  selectRef.current = onSelectNode;
  // What the network last made was made of (the effect below), to tell a render that asks
  // for a new network (see `progressShown`).
  const drawing = [nodes, edges, avatarMode, circleColorMode, layoutMode, dark];
  const madeOf = useRef<readonly unknown[]>([]);
  const made = drawing.every((value, index) => value === madeOf.current[index]);

  // The network, built anew for new data or another drawing mode. None is made before the
  // first answer has come: the empty network, the first made in the page, cost as much as a
  // full one (its canvas, its listeners, the code run for the first time), in a task of its
  // own of up to a fifth of a second in the window, only to be taken down when the answer
  // came a moment later.
  useEffect(() => {
    const container = containerRef.current;
    if (!container || !loaded) return undefined;
    madeOf.current = [nodes, edges, avatarMode, circleColorMode, layoutMode, dark];
    // A graph laid out in the worker shows its progress from the moment it is asked for: the
    // network's making and its first nodes come before the first part is handed over, and the
    // line was gone meanwhile (a fifth of a second after "绘制全部" on the whole graph of ten
    // thousand persons in the window).
    setProgress(layoutMode === 'precomputed' ? 0 : null);
    // The network is made in a task after the render that asks for it: made in the same task,
    // its canvas and the network's own setup came on top of the render's work (the filter of a
    // graph of a thousand persons, the panels), a task of a seventh of a second in the window.
    const make = ({ order, nodeIds, byId, edgeById, lines, seeds }: NetworkInputs) => {
      const mode = layoutMode;
      const zoom = zoomRef.current;
      const parts = mode === 'precomputed';
      const nodeItem = (index: number, at: Float64Array | null): NodeItem => {
        const style = styleGraphNode(nodes[index], avatarMode, circleColorMode, zoom, dark);
        return at ? { ...style, x: at[2 * index], y: at[2 * index + 1] } : style;
      };
      const nodeSet = new DataSet<NodeItem>();
      const edgeSet = new DataSet<EdgeItem>();
      if (!parts) {
        nodeSet.add(order.map((index) => nodeItem(index, null)));
        edgeSet.add(edges.map((edge) => edgeItem(edge, mode, 'plain', dark)));
      }
      const network = new Network(container, { nodes: nodeSet, edges: edgeSet } as never, networkOptions(mode));
      const incidence = lines ? linesIncidence(lines, edges) : graphIncidence(nodeIds, edges);
      const built: Built = {
        network,
        nodeSet,
        edgeSet,
        byId,
        edgeById,
        incidence,
        mode,
        container,
        avatarMode,
        circleColorMode,
        dark,
        shown: { activeId: null, zoomLevel: zoom },
        pendingNodes: new Map(),
        drawn: parts ? drawnEmphasis(incidence, null, zoom, dark) : null,
        pendingEdges: new Set(),
        restyleScheduled: false,
        destroyed: false,
        physicsOn: mode === 'physics',
        fitted: false,
        fitOnStabilized: false,
        pendingFocus: null,
        focusing: null,
        worker: null,
        physicsTimer: null,
        loading: parts,
        loadTimer: null,
        whenLoaded: [],
        positions: null,
        movingView: false,
        draggedNode: null,
        leftOut: null,
        lines,
        layerNodes: null,
        lastDrawing: { ms: 0, end: 0 },
        layingOut: false,
        onProgress: setProgress,
        frame: () => undefined,
        settle: () => undefined,
        progress: { handed: 0, items: 0, iteration: 0, iterations: 1 },
      };
      builtRef.current = built;

      // The page's state as attributes, and the network itself, for the end-to-end tests and
      // the benchmark to wait on and to find a node's place on the screen.
      // A node's edges are counted from the graph, as a large graph's network holds none.
      Object.assign(container, {
        graphNetwork: network,
        graphDegree: (id: string) => incidence.edgesOf.get(id)?.length ?? 0,
      });
      const build = String(Number(container.dataset.build ?? 0) + 1);
      container.dataset.build = build;
      delete container.dataset.drawnNodes;
      delete container.dataset.settled;
      const firstDrawn = () => {
        if (nodeSet.length === 0 && nodes.length > 0) return;
        network.off('afterDrawing', firstDrawn);
        if (container.dataset.build === build) container.dataset.drawnNodes = String(nodes.length);
      };
      network.on('afterDrawing', firstDrawn);
      built.frame = () => {
        if (!built.fitted) {
          built.fitted = true;
          const focus = built.pendingFocus;
          built.pendingFocus = null;
          if (focus && built.byId.has(focus)) {
            focusOn(built, focus);
          } else {
            // A large graph redraws slowly: an animation would show a few of its frames late.
            network.fit(
              built.mode === 'physics' ? { animation: { duration: 360, easingFunction: EASING } } : undefined,
            );
          }
        } else if (built.fitOnStabilized) {
          built.fitOnStabilized = false;
          network.fit(cameraMove(built, 300));
        }
      };
      built.settle = () => {
        built.onProgress(null);
        container.dataset.settled = 'true';
        built.frame();
      };
      // The physics stops when the network finds the layout stable or, at the latest, when
      // the first stabilization has spent its iterations: a dense graph may never be stable.
      network.on('stabilized', () => {
        stopPhysics(built);
        built.settle();
      });
      network.on('stabilizationIterationsDone', () => {
        stopPhysics(built);
        built.settle();
      });
      network.on('stabilizationProgress', (params: { iterations: number; total: number }) => {
        if (!built.destroyed) built.onProgress(Math.round((100 * params.iterations) / Math.max(1, params.total)));
      });
      network.on('animationFinished', () => followFocus(built));
      // A large graph's picture is moved, not drawn, while the view zooms (see
      // `movePictureWithView`): its restyle for a new zoom level waits for the zoom to end,
      // or it would be a drawing and an update of every node on screen in the midst of it.
      let zoomTimer: ReturnType<typeof setTimeout> | null = null;
      const zoomLevelNow = () => setZoomLevel(network.getScale() >= DETAIL_SCALE ? 'detail' : 'overview');
      network.on('zoom', () => {
        // The user's own zoom or drag takes the camera over.
        built.focusing = null;
        network.releaseNode();
        if (!parts) {
          zoomLevelNow();
          return;
        }
        if (zoomTimer !== null) clearTimeout(zoomTimer);
        zoomTimer = setTimeout(() => {
          zoomTimer = null;
          if (!built.destroyed) zoomLevelNow();
        }, ZOOM_END_MS);
      });
      // A hover is restyled in the pointer's own event, so the network draws it with its hover
      // highlight in the next frame. Going from one node straight to another, the network
      // reports a blur and a hover in the same event: one restyle, at the end of it, serves both.
      let hoverPending = false;
      const hover = (id: string | null) => {
        hoveredRef.current = id;
        if (hoverPending) return;
        hoverPending = true;
        queueMicrotask(() => {
          hoverPending = false;
          if (!built.destroyed) restyleRef.current();
        });
      };
      network.on('hoverNode', (params: { node: string }) => {
        if (draggedRef.current) return;
        hover(params.node);
        container.style.cursor = 'grab';
      });
      network.on('blurNode', () => {
        if (draggedRef.current) return;
        hover(null);
        container.style.cursor = 'default';
      });
      // The network does not report a blur when the pointer leaves its canvas straight from a node.
      const leave = () => {
        if (draggedRef.current) return;
        hover(null);
        container.style.cursor = 'default';
      };
      container.addEventListener('pointerleave', leave);
      network.on('dragStart', (params: { nodes: string[] }) => {
        built.focusing = null;
        const id = params.nodes[0];
        built.movingView = !id;
        if (!id) return;
        draggedRef.current = id;
        built.draggedNode = id;
        hover(id);
        container.style.cursor = 'grabbing';
        if (built.mode === 'physics') startPhysics(built);
      });
      network.on('dragEnd', () => {
        built.movingView = false;
        built.draggedNode = null;
        if (!draggedRef.current) return;
        draggedRef.current = null;
        hover(null);
        container.style.cursor = 'grab';
        if (built.mode === 'physics') startPhysics(built);
      });
      network.on('click', (params: { nodes: string[] }) => {
        const node = params.nodes[0] ? built.byId.get(params.nodes[0]) : undefined;
        if (node) selectRef.current(node);
      });

      if (parts) {
        skipUnusedPasses(built);
        const layer = edgeLayer(built);
        movePictureWithView(built, layer);
        pointAtNodesOnly(built);
        strokeEdgesByLook(built, layer);
        drawNodesInBatches(built);
        runLayout(built, seeds);
        let nodeAt = 0;
        let nodePart = FIRST_NODE_PART;
        const handNodes = () => {
          const end = Math.min(nodes.length, nodeAt + nodePart);
          const items: NodeItem[] = [];
          const at = built.positions ?? seeds;
          for (let place = nodeAt; place < end; place++) items.push(nodeItem(order[place], at));
          // The network goes over all of its items after a part it is told of: it is told of
          // the first nodes (drawn at once) and of the last.
          const first = nodeAt === 0;
          const last = end === nodes.length;
          addUndrawn(built, () => nodeSet.add(items), first || last, first || last);
          // The first view frames the spiral the nodes start on; the layout's end fits it again.
          if (first) {
            const radius = SEED_SPACING * Math.sqrt(nodes.length) + 40;
            const side = Math.max(1, Math.min(container.clientWidth, container.clientHeight));
            network.moveTo({ position: { x: 0, y: 0 }, scale: side / (2 * radius) });
          }
          const count = end - nodeAt;
          nodeAt = end;
          return count;
        };
        built.progress = { handed: 0, items: nodes.length, iteration: 0, iterations: 1 };
        const handOver = () => {
          built.loadTimer = null;
          if (built.destroyed) return;
          const begin = performance.now();
          let now = begin;
          let first = false;
          while (now - begin < HANDOVER_MS && nodeAt < nodes.length) {
            first = nodeAt === 0;
            nodePart = partFor(handNodes(), performance.now() - now, HANDOVER_MS / 4, 20, 5_000);
            now = performance.now();
            // The first nodes are drawn before anything more is handed over.
            if (first) break;
          }
          built.progress.handed = nodeAt;
          built.onProgress(layoutPercent(built.progress));
          if (nodeAt < nodes.length) {
            // The rest waits for the frame that draws the first nodes (the network's request
            // for it comes before this one): the tasks of a graph of a thousand persons came
            // before that frame, so that its first drawing was of the whole graph, through the
            // edge layer's tasks (a filter change drew nothing for a tenth of a second more).
            if (first) {
              requestAnimationFrame(() => {
                if (!built.destroyed) built.loadTimer = setTimeout(handOver, 0);
              });
            } else {
              built.loadTimer = setTimeout(handOver, 0);
            }
            return;
          }
          built.loading = false;
          setGeneration((value) => value + 1);
          for (const then of built.whenLoaded.splice(0)) then();
        };
        // The network's making (its canvas's first use included) is a task of its own.
        built.loadTimer = setTimeout(handOver, 0);
      } else {
        setGeneration((value) => value + 1);
      }

      // Leaving the page (or drawing anew) ends the layout at once: the worker is terminated
      // rather than asked to stop, the physics is switched off before the network is taken
      // down, and nothing is computed on the way out.
      return () => {
        built.destroyed = true;
        container.removeEventListener('pointerleave', leave);
        built.worker?.terminate();
        built.worker = null;
        if (built.physicsTimer !== null) clearTimeout(built.physicsTimer);
        if (built.loadTimer !== null) clearTimeout(built.loadTimer);
        if (zoomTimer !== null) clearTimeout(zoomTimer);
        if (built.physicsOn) {
          built.physicsOn = false;
          network.stopSimulation();
        }
        network.destroy();
        if (builtRef.current === built) builtRef.current = null;
      };
    };
    // What the network is made from comes first: a graph laid out in the worker's in tasks of
    // their own (see `networkInputsSteps`), and the network in the task after them.
    const steps = networkInputsSteps(nodes, edges, layoutMode === 'precomputed', SEED_SPACING);
    let teardown: (() => void) | null = null;
    let cancelled = false;
    let timer = setTimeout(() => {
      if (layoutMode !== 'precomputed') {
        teardown = make(runSteps(steps));
        return;
      }
      void inTasks(steps, HANDOVER_MS).then((inputs) => {
        if (cancelled) return;
        timer = setTimeout(() => {
          teardown = make(inputs);
        }, 0);
      });
    }, 0);
    return () => {
      cancelled = true;
      // Steps not gone through yet are not.
      steps.return(undefined as never);
      clearTimeout(timer);
      teardown?.();
    };
  }, [nodes, edges, avatarMode, circleColorMode, layoutMode, dark, loaded]);

  // Emphasis and zoom level, as updates of only the items whose look changes. Called from
  // the hover events directly and from the effect below for selection and zoom level.
  const restyle = () => {
    const built = builtRef.current;
    if (!built || built.loading) return;
    const active = hoveredRef.current ?? selectedNodeId;
    const next: GraphEmphasis = {
      activeId: active && built.byId.has(active) ? active : null,
      zoomLevel,
    };
    const drawn = built.drawn;
    // A large graph's emphasis is drawn, not restyled: its data sets change only with the zoom
    // level, and a new active node asks for one drawing.
    const changes = emphasisChanges(
      built.incidence,
      built.shown,
      drawn ? { activeId: built.shown.activeId, zoomLevel } : next,
    );
    if (drawn && (drawn.activeId !== next.activeId || drawn.zoomLevel !== zoomLevel)) {
      built.drawn = drawnEmphasis(built.incidence, next.activeId, zoomLevel, built.dark);
      (built.network as unknown as NetworkInternals).body.emitter.emit('_requestRedraw');
    }
    built.shown = next;
    for (const id of changes.nodes.keys()) {
      built.pendingNodes.set(id, changes.zoomChanged || built.pendingNodes.get(id) === true);
    }
    for (const id of changes.edges.keys()) built.pendingEdges.add(id);
    restyleStep(built, 0);
    if (containerRef.current) containerRef.current.dataset.active = next.activeId ?? '';
  };
  const restyleRef = useRef(restyle);
  restyleRef.current = restyle;

  useEffect(() => {
    restyleRef.current();
  }, [selectedNodeId, zoomLevel, generation, avatarMode, circleColorMode, dark]);

  useEffect(() => {
    const built = builtRef.current;
    if (!built || built.loading) return;
    if (selectedNodeId && built.byId.has(selectedNodeId)) built.network.selectNodes([selectedNodeId]);
    else built.network.unselectAll();
  }, [selectedNodeId, generation]);

  // Each new focus request is acted on once.
  const lastFocus = useRef<string | null>(null);
  useEffect(() => {
    const built = builtRef.current;
    if (!built || built.loading || !focusNodeId || focusNodeId === lastFocus.current) return;
    const colon = focusNodeId.indexOf(':');
    const id = colon >= 0 ? focusNodeId.slice(0, colon) : focusNodeId;
    // A node not drawn yet (about to be added to the drawn part) is looked for again
    // once the network is rebuilt.
    if (!built.byId.has(id)) return;
    lastFocus.current = focusNodeId;
    built.network.selectNodes([id]);
    // Until the first layout has settled the node has no place yet: focus it then instead.
    if (!built.fitted) built.pendingFocus = id;
    else focusOn(built, id);
  }, [focusNodeId, generation]);

  useOnRequest(fitNonce, builtRef, (built) => built.network.fit(cameraMove(built, 300)));
  useOnRequest(releaseNonce, builtRef, (built) => {
    built.fitOnStabilized = true;
    if (built.mode === 'physics') startPhysics(built);
    else runLayout(built, currentPositions(built));
  });

  useEffect(() => {
    if (!zoomCommand) return;
    const built = builtRef.current;
    if (built) {
      built.focusing = null;
      const scale = built.network.getScale();
      built.network.moveTo({ scale: zoomCommand === 'in' ? scale * 1.25 : scale / 1.25, ...cameraMove(built, 160) });
    }
    onZoomCommandHandled();
  }, [zoomCommand, onZoomCommandHandled]);

  const shownProgress = progressShown(made, layoutMode, progress);
  const hasContent = nodes.some(
    (node) => node.type === 'person' || node.type === 'organization' || node.type === 'tag',
  );
  return (
    <div className="graph-canvas-frame absolute inset-0">
      <div
        ref={containerRef}
        data-testid="graph-canvas"
        className="graph-canvas absolute inset-0 bg-[#f8f7f4]"
        style={{
          backgroundImage: 'radial-gradient(rgba(100, 116, 139, 0.16) 1px, transparent 1px)',
          backgroundSize: '28px 28px',
        }}
      />
      {!loaded || shownProgress !== null ? (
        <div
          role="status"
          data-testid="graph-progress"
          className="pointer-events-none absolute bottom-4 left-1/2 z-10 -translate-x-1/2 rounded-full border border-paper-200 bg-white/90 px-3.5 py-1.5 text-xs font-medium text-ink-600 shadow-soft"
        >
          {!loaded ? (
            '正在载入图谱'
          ) : (
            <>
              <span>正在布局</span> <span>{shownProgress}%</span>
            </>
          )}
        </div>
      ) : null}
      {loaded && !hasContent ? (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center p-8">
          <div className="pointer-events-auto w-full max-w-md">
            <EmptyState
              icon={Users}
              title="还没有图谱"
              description="图谱会随着人物和关系自动生长。"
              action={{ label: '添加人物', onClick: onOpenPersons }}
            />
          </div>
        </div>
      ) : null}
    </div>
  );
}
