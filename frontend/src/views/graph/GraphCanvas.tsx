// The network instance over two data sets: built anew when the drawn graph or a drawing
// mode changes, restyled in place (data-set updates) for hover, selection and zoom level,
// and moved by the camera commands of the view.
import { useEffect, useRef, useState } from 'react';
import { Users } from 'lucide-react';
import { DataSet } from 'vis-data';
import { Network, type Options } from 'vis-network';
import 'vis-network/styles/vis-network.css';
import { EmptyState } from '../../components';
import { seedPositions } from './graphLayout';
import {
  edgeLookStyle,
  emphasisChanges,
  emphasisLooks,
  emphasizeNode,
  graphIncidence,
  meetsArea,
  nodeEmphasis,
  pictureTransform,
  READABLE_LABEL_PX,
  segmentMeetsArea,
  styleGraphNode,
  type CanvasArea,
  type EdgeLook,
  type GraphEdge,
  type GraphEdgeStyle,
  type GraphEmphasis,
  type GraphIncidence,
  type GraphNode,
  type GraphNodeStyle,
  type LayoutMode,
  type ZoomLevel,
} from './graphModel';

export type ZoomCommand = 'in' | 'out' | null;

// "physics": a small graph, settled by the network itself; "precomputed": laid out by a
// worker and drawn without physics (see `layoutModeFor`).
export type { LayoutMode };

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
// The physics started again by a drag or "重新布局" stops after this long even when the
// network never reports the layout stable.
const PHYSICS_BUDGET_MS = 3000;
// Labels too small to read are not drawn (the network's own rule, by on-screen size).
const LABEL_SCALING = { label: { enabled: false, drawThreshold: READABLE_LABEL_PX } };
// A graph laid out in the worker is handed to the network a part per task: the network takes
// every item through all of its options, tens of microseconds each, and a thousand nodes with
// their edges in one task blocked the page for a second on a loaded machine. The first part
// is drawn at once; leaving the page between two parts stops the rest.
const NODE_PART = 250;
const SEED_SPACING = 60;
const EDGE_PART = 800;
const FOCUS_SCALE = 1.1;
const EASING = 'easeInOutQuad' as const;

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

type NodeItem = GraphNodeStyle & { x?: number; y?: number };
type EdgeItem = Omit<GraphEdgeStyle, 'smooth'> & { smooth: GraphEdgeStyle['smooth'] | false };
// What a restyle changes of an edge.
type EdgeRestyle = Pick<EdgeItem, 'id' | 'width' | 'color' | 'font'>;

interface Built {
  network: Network;
  nodeSet: DataSet<NodeItem>;
  edgeSet: DataSet<EdgeItem>;
  byId: Map<string, GraphNode>;
  edgeById: Map<string, GraphEdge>;
  incidence: GraphIncidence;
  mode: LayoutMode;
  container: HTMLElement;
  // The drawing modes the network was built with.
  avatarMode: boolean;
  circleColorMode: boolean;
  dark: boolean;
  // The emphasis shown, so a restyle updates only what changes. The items it changes and
  // that are off screen are restyled after the next frame, a part per task: the nodes
  // (true when the whole style is due, after a zoom level change) and the edges.
  shown: GraphEmphasis;
  pendingNodes: Map<string, boolean>;
  pendingEdges: Set<string>;
  restyleScheduled: boolean;
  destroyed: boolean;
  // The physics runs only until the layout has settled (and again after a drag or a new
  // layout): running, it would restart at every data-set update, a hover's too.
  physicsOn: boolean;
  fitted: boolean;
  fitOnStabilized: boolean;
  pendingFocus: string | null;
  // The node the camera is moving to, and how many more short moves may follow it: the
  // layout can still carry it while the camera moves there.
  focusing: { id: string; moves: number } | null;
  worker: Worker | null;
  physicsTimer: ReturnType<typeof setTimeout> | null;
  // True while the items are still being handed to the network a part per task; what needs
  // all of them (the first fit, selection, restyles) waits for the end.
  loading: boolean;
  loadTimer: ReturnType<typeof setTimeout> | null;
  whenLoaded: (() => void)[];
  // The worker's latest positions, in the order of the nodes: a node handed over later
  // starts there.
  positions: Float64Array | null;
  // True while the user drags the view itself (not a node).
  movingView: boolean;
  // How long the network's last full drawing took, and when it ended (performance.now()).
  lastDrawing: { ms: number; end: number };
  // The layout's progress (0 to 100), shown while it runs; null when it has ended.
  onProgress: (percent: number | null) => void;
  // What the first settled layout (and each one after "重新布局") does to the camera.
  settle: () => void;
}

function edgeItem(edge: GraphEdge, mode: LayoutMode, look: EdgeLook, dark: boolean, scale = 1): EdgeItem {
  const style = edgeLookStyle(edge, look, dark, scale);
  // Curved edges add a physics body each; a precomputed layout draws straight ones.
  return mode === 'precomputed' ? { ...style, smooth: false } : style;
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

  // The network, built anew for new data or another drawing mode.
  useEffect(() => {
    const container = containerRef.current;
    if (!container) return undefined;
    const mode = layoutMode;
    const zoom = zoomRef.current;
    const parts = mode === 'precomputed';
    const seeds = parts ? seedPositions(nodes.length, SEED_SPACING) : null;
    const nodeItem = (index: number, at: Float64Array | null): NodeItem => {
      const style = styleGraphNode(nodes[index], avatarMode, circleColorMode, zoom, dark);
      return at ? { ...style, x: at[2 * index], y: at[2 * index + 1] } : style;
    };
    const nodeSet = new DataSet<NodeItem>();
    const edgeSet = new DataSet<EdgeItem>();
    if (!parts) {
      nodeSet.add(nodes.map((_, index) => nodeItem(index, null)));
      edgeSet.add(edges.map((edge) => edgeItem(edge, mode, 'plain', dark)));
    }
    const network = new Network(container, { nodes: nodeSet, edges: edgeSet } as never, networkOptions(mode));
    const built: Built = {
      network,
      nodeSet,
      edgeSet,
      byId: new Map(nodes.map((node) => [node.id, node])),
      edgeById: new Map(edges.map((edge) => [edge.id, edge])),
      incidence: graphIncidence(
        nodes.map((node) => node.id),
        edges,
      ),
      mode,
      container,
      avatarMode,
      circleColorMode,
      dark,
      shown: { activeId: null, zoomLevel: zoom },
      pendingNodes: new Map(),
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
      lastDrawing: { ms: 0, end: 0 },
      onProgress: setProgress,
      settle: () => undefined,
    };
    builtRef.current = built;

    // The page's state as attributes, and the network itself, for the end-to-end tests and
    // the benchmark to wait on and to find a node's place on the screen.
    (container as HTMLDivElement & { graphNetwork?: Network }).graphNetwork = network;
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
    built.settle = () => {
      container.dataset.settled = 'true';
      if (!built.fitted) {
        built.fitted = true;
        const focus = built.pendingFocus;
        built.pendingFocus = null;
        if (focus && built.byId.has(focus)) {
          focusOn(built, focus);
        } else {
          // A large graph redraws slowly: an animation would show a few of its frames late.
          network.fit(built.mode === 'physics' ? { animation: { duration: 360, easingFunction: EASING } } : undefined);
        }
      } else if (built.fitOnStabilized) {
        built.fitOnStabilized = false;
        network.fit({ animation: { duration: 300, easingFunction: EASING } });
      }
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
    network.on('zoom', (params: { scale: number }) => {
      // The user's own zoom or drag takes the camera over.
      built.focusing = null;
      network.releaseNode();
      setZoomLevel(params.scale >= DETAIL_SCALE ? 'detail' : 'overview');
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
      hover(id);
      container.style.cursor = 'grabbing';
      if (built.mode === 'physics') startPhysics(built);
    });
    network.on('dragEnd', () => {
      built.movingView = false;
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

    setProgress(null);
    if (parts) {
      movePictureWithView(built);
      pointAtNodesOnly(built);
      strokeEdgesByLook(built);
      runLayout(built, seeds);
      let nodeAt = 0;
      let edgeAt = 0;
      const handOver = () => {
        built.loadTimer = null;
        if (built.destroyed) return;
        if (nodeAt < nodes.length) {
          const end = Math.min(nodes.length, nodeAt + NODE_PART);
          const items: NodeItem[] = [];
          const at = built.positions ?? seeds;
          for (let index = nodeAt; index < end; index++) items.push(nodeItem(index, at));
          nodeSet.add(items);
          // The first view frames the spiral the nodes start on; the layout's end fits it again.
          if (nodeAt === 0) {
            const radius = SEED_SPACING * Math.sqrt(nodes.length) + 40;
            const side = Math.max(1, Math.min(container.clientWidth, container.clientHeight));
            network.moveTo({ position: { x: 0, y: 0 }, scale: side / (2 * radius) });
          }
          nodeAt = end;
        } else if (edgeAt < edges.length) {
          const end = Math.min(edges.length, edgeAt + EDGE_PART);
          edgeSet.add(edges.slice(edgeAt, end).map((edge) => edgeItem(edge, mode, 'plain', dark)));
          edgeAt = end;
        }
        if (nodeAt < nodes.length || edgeAt < edges.length) {
          built.loadTimer = setTimeout(handOver, 0);
          return;
        }
        built.loading = false;
        setGeneration((value) => value + 1);
        for (const then of built.whenLoaded.splice(0)) then();
      };
      handOver();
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
      if (built.physicsOn) {
        built.physicsOn = false;
        network.stopSimulation();
      }
      network.destroy();
      if (builtRef.current === built) builtRef.current = null;
    };
  }, [nodes, edges, avatarMode, circleColorMode, layoutMode, dark]);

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
    const changes = emphasisChanges(built.incidence, built.shown, next);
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

  const lastFit = useRef(fitNonce);
  useEffect(() => {
    if (fitNonce === lastFit.current) return;
    lastFit.current = fitNonce;
    if (builtRef.current) builtRef.current.focusing = null;
    builtRef.current?.network.fit({ animation: { duration: 300, easingFunction: EASING } });
  }, [fitNonce]);

  const lastRelease = useRef(releaseNonce);
  useEffect(() => {
    if (releaseNonce === lastRelease.current) return;
    lastRelease.current = releaseNonce;
    const built = builtRef.current;
    if (!built) return;
    built.focusing = null;
    built.fitOnStabilized = true;
    if (built.mode === 'physics') startPhysics(built);
    else runLayout(built, currentPositions(built));
  }, [releaseNonce]);

  useEffect(() => {
    if (!zoomCommand) return;
    const network = builtRef.current?.network;
    if (builtRef.current) builtRef.current.focusing = null;
    if (network) {
      const scale = network.getScale();
      network.moveTo({
        scale: zoomCommand === 'in' ? scale * 1.25 : scale / 1.25,
        animation: { duration: 160, easingFunction: EASING },
      });
    }
    onZoomCommandHandled();
  }, [zoomCommand, onZoomCommandHandled]);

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
      {!loaded || progress !== null ? (
        <div
          role="status"
          data-testid="graph-progress"
          className="pointer-events-none absolute bottom-4 left-1/2 z-10 -translate-x-1/2 rounded-full border border-paper-200 bg-white/90 px-3.5 py-1.5 text-xs font-medium text-ink-600 shadow-soft"
        >
          {!loaded ? (
            '正在载入图谱'
          ) : (
            <>
              <span>正在布局</span> <span>{progress}%</span>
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

function stopPhysics(built: Built) {
  if (built.physicsTimer !== null) {
    clearTimeout(built.physicsTimer);
    built.physicsTimer = null;
  }
  built.onProgress(null);
  if (!built.physicsOn || built.destroyed) return;
  built.physicsOn = false;
  built.network.setOptions({ physics: { enabled: false } });
}

// The physics again, after a drag or "重新布局", for a short while at most.
function startPhysics(built: Built) {
  if (built.destroyed) return;
  built.physicsOn = true;
  built.network.setOptions({ physics: { enabled: true } });
  built.network.startSimulation();
  if (built.physicsTimer !== null) clearTimeout(built.physicsTimer);
  built.physicsTimer = setTimeout(() => {
    built.physicsTimer = null;
    stopPhysics(built);
    built.settle();
  }, PHYSICS_BUDGET_MS);
}

// The camera moves to the node in an animation aimed at where the node was when it
// began, and then stays on it ("locked") while the layout still moves it. The node can
// move during the animation too, and if the layout stops before the network draws again
// the view stays off by that much: each finished move checks, and moves again (shorter)
// while the node is off centre.
const FOCUS_MOVES = 4;
const CENTRED = 2;

function focusOn(built: Built, id: string) {
  built.focusing = { id, moves: FOCUS_MOVES };
  built.network.focus(id, { scale: FOCUS_SCALE, locked: true, animation: { duration: 420, easingFunction: EASING } });
}

function followFocus(built: Built) {
  const focusing = built.focusing;
  if (!focusing || built.destroyed) return;
  if (!built.byId.has(focusing.id) || focusing.moves <= 1) {
    built.focusing = null;
    return;
  }
  const { network } = built;
  const at = network.getPosition(focusing.id);
  const centre = network.getViewPosition();
  if (Math.hypot(at.x - centre.x, at.y - centre.y) * network.getScale() <= CENTRED) {
    built.focusing = null;
    return;
  }
  focusing.moves -= 1;
  network.focus(focusing.id, {
    scale: FOCUS_SCALE,
    locked: true,
    animation: { duration: 200, easingFunction: EASING },
  });
}

function isDark(): boolean {
  const root = document.documentElement;
  return root.classList.contains('dark') || root.dataset.theme === 'dark';
}

// The page's theme, followed while the graph is shown (the settings can switch it).
function useDarkTheme(): boolean {
  const [dark, setDark] = useState(isDark);
  useEffect(() => {
    const observer = new MutationObserver(() => setDark(isDark()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'data-theme'] });
    return () => observer.disconnect();
  }, []);
  return dark;
}

// Off-screen items restyled per task once what is on screen has been drawn. Each task
// also pays for the network going over all its items once, so smaller parts leave the
// page busy for longer after a hover (measured: a hover that follows within a few frames
// waited more with parts of 100 than of 200).
const RESTYLE_CHUNK = 200;
// Room around the screen, in pixels, as the network leaves it when it skips nodes off
// screen; and the half height of an edge's label, in the network's units.
const SCREEN_MARGIN = 20;
const EDGE_LABEL_MARGIN = 16;

// The part of the canvas on screen, in the network's units.
function screenArea(built: Built): CanvasArea {
  const { network, container } = built;
  const from = network.DOMtoCanvas({ x: -SCREEN_MARGIN, y: -SCREEN_MARGIN });
  const to = network.DOMtoCanvas({
    x: container.clientWidth + SCREEN_MARGIN,
    y: container.clientHeight + SCREEN_MARGIN,
  });
  return { left: from.x, top: from.y, right: to.x, bottom: to.y };
}

// Brings the pending items to the emphasis shown: all of those on screen and `budget` of
// the others. Every network update costs the same whether or not the item is drawn, so
// the frame after a hover waits only for what it shows. A node is on screen when the box
// the network last drew it in (label included) meets the screen; an edge when its line
// does (a curved one may bow out by a quarter of its length).
function restyleStep(built: Built, budget: number) {
  if (built.destroyed || (built.pendingNodes.size === 0 && built.pendingEdges.size === 0)) return;
  const { network } = built;
  const area = screenArea(built);
  const places = new Map<string, { x: number; y: number }>();
  const place = (id: string) => {
    let at = places.get(id);
    if (!at) {
      at = network.getPosition(id);
      places.set(id, at);
    }
    return at;
  };
  const curved = built.mode === 'physics';
  let spare = budget;
  let seen = false;
  const nodes: [string, boolean][] = [];
  for (const [id, whole] of built.pendingNodes) {
    const box = built.byId.has(id) ? network.getBoundingBox(id) : undefined;
    const visible = box !== undefined && meetsArea(area, box.left, box.top, box.right, box.bottom);
    if (!visible && spare <= 0) continue;
    if (visible) seen = true;
    else spare -= 1;
    nodes.push([id, whole]);
  }
  const edges: GraphEdge[] = [];
  for (const id of built.pendingEdges) {
    const edge = built.edgeById.get(id);
    let visible = false;
    if (edge && built.byId.has(edge.source) && built.byId.has(edge.target)) {
      const from = place(edge.source);
      const to = place(edge.target);
      const bow = curved ? Math.hypot(to.x - from.x, to.y - from.y) / 4 : 0;
      visible = segmentMeetsArea(area, from.x, from.y, to.x, to.y, EDGE_LABEL_MARGIN + bow);
    }
    if (!visible && spare <= 0) continue;
    if (visible) seen = true;
    else spare -= 1;
    if (edge) edges.push(edge);
    else built.pendingEdges.delete(id);
  }
  for (const [id] of nodes) built.pendingNodes.delete(id);
  for (const edge of edges) built.pendingEdges.delete(edge.id);

  const { activeId, zoomLevel } = built.shown;
  const looks = emphasisLooks(built.incidence, activeId);
  const scale = network.getScale();
  // Each update carries only what emphasis changes unless the whole style is due: the
  // network parses every field it is given, item by item.
  const nodeUpdates: Partial<NodeItem>[] = [];
  for (const [id, whole] of nodes) {
    const node = built.byId.get(id);
    if (!node) continue;
    const look = looks.node(id);
    if (whole) {
      const plain = styleGraphNode(node, built.avatarMode, built.circleColorMode, zoomLevel, built.dark);
      nodeUpdates.push(look === 'plain' ? plain : emphasizeNode(plain, look === 'in', built.dark, scale));
    } else {
      // The network merges a partial font into the node's own.
      const { opacity, font } = nodeEmphasis(look, zoomLevel, built.dark, node.type === 'self', scale);
      nodeUpdates.push({ id, opacity, font: { ...font } } as Partial<NodeItem>);
    }
  }
  const edgeUpdates: EdgeRestyle[] = edges.map((edge) => {
    const style = edgeItem(edge, built.mode, looks.edge(edge), built.dark, scale);
    return { id: edge.id, width: style.width, color: style.color, font: style.font };
  });
  if (nodeUpdates.length || edgeUpdates.length) applyRestyle(built, nodeUpdates, edgeUpdates, seen);
  if ((built.pendingNodes.size || built.pendingEdges.size) && !built.restyleScheduled) {
    built.restyleScheduled = true;
    // After the frame that shows this step.
    requestAnimationFrame(() =>
      setTimeout(() => {
        built.restyleScheduled = false;
        restyleStep(built, RESTYLE_CHUNK);
      }, 0),
    );
  }
}

// The parts of the network a restyle reaches into (vis-network 10).
interface NetworkEdge {
  options: object;
  globalOptions: object;
  constructor: { parseOptions: (into: object, from: object, allowDeletion: boolean, globals: object) => void };
  updateLabelModule: (options: object) => void;
  _setInteractionWidths: () => void;
}

// An edge as the network draws it.
interface DrawnEdge {
  connected: boolean;
  from: { x: number; y: number };
  to: { x: number; y: number };
  options: { label?: string };
  edgeType: { getColor: (ctx: CanvasRenderingContext2D, values: object) => string | CanvasGradient };
  getFormattingValues: () => { hidden: boolean; width: number; dashes: boolean | number[] };
  draw: (ctx: CanvasRenderingContext2D) => void;
  drawLabel: (ctx: CanvasRenderingContext2D, viaNode: undefined) => void;
}

interface NetworkInternals {
  body: {
    emitter: { emit: (event: string) => void };
    edges: Record<string, (NetworkEdge & DrawnEdge) | undefined>;
    edgeIndices: string[];
    nodes: Record<string, { x: number; y: number } | undefined>;
    view: { translation: { x: number; y: number }; scale: number };
  };
  renderer: {
    allowRedraw: boolean;
    redrawRequested: boolean;
    // Set by the network while the user drags (the view or a node) and for a moment after
    // each turn of the wheel.
    dragging: boolean;
    zooming: boolean;
    _redraw: (hidden?: boolean) => void;
    _drawEdges: (ctx: CanvasRenderingContext2D) => void;
  };
  canvas: { frame: { canvas: HTMLCanvasElement } };
  selectionHandler: {
    getEdgeAt: (pointer: { x: number; y: number }) => unknown;
    hoverObject: (event: MouseEvent, pointer: { x: number; y: number }) => void;
  };
  interactionHandler: { _checkShowPopup: (pointer: { x: number; y: number }) => void };
  edgesHandler: { reconnectEdges: () => void; update: (ids: unknown[]) => void };
}

const keepEdgesConnected = () => undefined;

// The network strokes each edge on its own: tens of thousands of strokes made a large
// graph's every drawing a task of a second or more. Straight edges of one look (colour, width,
// dashes) are stroked together as one path instead, those off screen left out; their labels
// (drawn by the network only when readable) follow, and a loop is drawn by the network.
// Edges of one look no longer darken where they cross, which the light edges do not need.
function strokeEdgesByLook(built: Built) {
  const { renderer, body } = built.network as unknown as NetworkInternals;
  renderer._drawEdges = (ctx) => {
    const area = screenArea(built);
    const looks = new Map<string, { color: string | CanvasGradient; width: number; dashed: boolean; line: number[] }>();
    const labelled: DrawnEdge[] = [];
    for (const id of body.edgeIndices) {
      const edge = body.edges[id];
      if (!edge || !edge.connected) continue;
      const { from, to } = edge;
      if (from === to) {
        edge.draw(ctx);
        continue;
      }
      if (!meetsArea(area, from.x, from.y, to.x, to.y)) continue;
      const values = edge.getFormattingValues();
      if (values.hidden) continue;
      const color = edge.edgeType.getColor(ctx, values);
      const dashed = values.dashes !== false;
      const key = typeof color === 'string' ? `${color}|${values.width}|${dashed}` : `${id}`;
      let look = looks.get(key);
      if (!look) {
        look = { color, width: values.width, dashed, line: [] };
        looks.set(key, look);
      }
      look.line.push(from.x, from.y, to.x, to.y);
      if (edge.options.label) labelled.push(edge);
    }
    for (const { color, width, dashed, line } of looks.values()) {
      ctx.strokeStyle = color;
      ctx.lineWidth = width;
      ctx.setLineDash(dashed ? EDGE_DASHES : []);
      ctx.beginPath();
      for (let i = 0; i < line.length; i += 4) {
        ctx.moveTo(line[i], line[i + 1]);
        ctx.lineTo(line[i + 2], line[i + 3]);
      }
      ctx.stroke();
    }
    ctx.setLineDash([]);
    for (const edge of labelled) edge.drawLabel(ctx, undefined);
  };
}

// While the worker lays a large graph out, the page is left this many times the length of
// its last drawing between two drawings of the moving nodes.
const LAYOUT_DRAW_SPACING = 3;

// The network's own dashes.
const EDGE_DASHES = [5, 5];

// At every pointer move the network looks for the node and then the edge under the pointer
// (and, a moment later, for an item with a tooltip), a drag's moves included: on a large
// graph that is tens of thousands of edges measured per move. The page uses only the node
// under the pointer, for hover and click, has no tooltips, and hovers nothing while a button
// is held.
function pointAtNodesOnly(built: Built) {
  const { selectionHandler, interactionHandler } = built.network as unknown as NetworkInternals;
  const hoverObject = selectionHandler.hoverObject.bind(selectionHandler);
  selectionHandler.getEdgeAt = () => undefined;
  selectionHandler.hoverObject = (event, pointer) => {
    if (event.buttons === 0) hoverObject(event, pointer);
  };
  interactionHandler._checkShowPopup = () => undefined;
}

// While the user drags the view of a large graph or turns the wheel over it, the picture
// last drawn is moved and scaled with the view (a transform of the canvas element, done by
// the compositor) instead of being drawn again: the network draws every node at every frame,
// a few hundred milliseconds for ten thousand nodes on a slow machine, and a drag then moved
// by a few frames a second. The network draws the view afresh, and the transform is dropped
// in the same task, when the move ends (its own end of a drag, and the end of a zoom a
// quarter of a second after the last turn). Until then the parts of the view that were off
// the canvas stay empty, and a node dragged by the user is drawn as usual.
function movePictureWithView(built: Built) {
  const { renderer, body, canvas } = built.network as unknown as NetworkInternals;
  const picture = canvas.frame.canvas;
  const draw = renderer._redraw;
  let drawnAt: { x: number; y: number; scale: number } | null = null;
  picture.style.transformOrigin = '0 0';
  renderer._redraw = (hidden?: boolean) => {
    const { translation, scale } = body.view;
    const moving = renderer.zooming || (renderer.dragging && built.movingView);
    if (drawnAt && moving && !hidden && renderer.allowRedraw) {
      renderer.redrawRequested = false;
      picture.style.transform = pictureTransform(drawnAt, { ...translation, scale });
      return;
    }
    if (!renderer.allowRedraw) return;
    picture.style.transform = '';
    const start = performance.now();
    draw.call(renderer, hidden);
    const end = performance.now();
    built.lastDrawing = { ms: end - start, end };
    if (!hidden) drawnAt = { x: translation.x, y: translation.y, scale };
  };
}

// Brings the network to a restyle's updates of the two data sets.
// - With the physics off the network redraws itself whole after each data-set update; a
//   restyle updates both sets, so their redraws are held back and, when it changed anything
//   on screen, one is asked for, which the next frame draws.
// - After every data-set update the network also reconnects all its edges, and a curved edge
//   resets the options of its support node as it does: with a few thousand curved edges that
//   is tens of milliseconds per update, more than the restyle itself. A restyle moves no
//   edge's ends, so that pass is left out.
// - An updated edge is taken through all of its options again (ends, curve, support node,
//   arrows) although a restyle changes only its width, colour and label colour: the edges
//   take just those, parsed as the network parses them. A hover dims a couple of thousand
//   curved edges on screen, and the full pass costs several times the frame.
function applyRestyle(built: Built, nodeUpdates: Partial<NodeItem>[], edgeUpdates: EdgeRestyle[], draw: boolean) {
  const { body, renderer, edgesHandler } = built.network as unknown as NetworkInternals;
  // Held already while the network computes a layout: left so.
  const held = !renderer.allowRedraw;
  // A redraw asked for already (the network's own, for the hover) is still to come in the
  // next frame and draws this restyle too; letting redraws through again forgets it, and a
  // second request would draw that frame twice.
  const requested = renderer.redrawRequested;
  if (!held) body.emitter.emit('_blockRedraw');
  const { reconnectEdges, update } = edgesHandler;
  edgesHandler.reconnectEdges = keepEdgesConnected;
  edgesHandler.update = () => {
    for (const look of edgeUpdates) {
      const edge = body.edges[look.id];
      if (!edge) continue;
      edge.constructor.parseOptions(edge.options, look, true, edge.globalOptions);
      edge.updateLabelModule(look);
      edge._setInteractionWidths();
    }
  };
  try {
    if (nodeUpdates.length) built.nodeSet.update(nodeUpdates as NodeItem[]);
    if (edgeUpdates.length) built.edgeSet.update(edgeUpdates as EdgeItem[]);
  } finally {
    edgesHandler.reconnectEdges = reconnectEdges;
    edgesHandler.update = update;
    if (!held) {
      body.emitter.emit('_allowRedraw');
      if (requested) renderer.redrawRequested = true;
      else if (draw) body.emitter.emit('_requestRedraw');
    }
  }
}

function currentPositions(built: Built): Float64Array {
  const ids = [...built.byId.keys()];
  const found = built.network.getPositions(ids);
  const positions = new Float64Array(ids.length * 2);
  ids.forEach((id, index) => {
    positions[2 * index] = found[id]?.x ?? 0;
    positions[2 * index + 1] = found[id]?.y ?? 0;
  });
  return positions;
}

// Lays the drawn graph out in a worker and moves the nodes as positions arrive; the view
// stays usable meanwhile. The first final answer fits the view, as the network's own
// stabilization would.
function runLayout(built: Built, start: Float64Array | null) {
  built.worker?.terminate();
  built.worker = null;
  if (typeof Worker === 'undefined') return;
  const ids = [...built.byId.keys()];
  const index = new Map(ids.map((id, i) => [id, i]));
  const pairs = new Int32Array(built.incidence.edges.length * 2);
  built.incidence.edges.forEach((edge, i) => {
    pairs[2 * i] = index.get(edge.source) ?? 0;
    pairs[2 * i + 1] = index.get(edge.target) ?? 0;
  });
  const worker = new Worker(new URL('./graphLayout.worker.ts', import.meta.url), { type: 'module' });
  built.worker = worker;
  // The positions go to the network's nodes directly, and one redraw is asked for: through
  // the data set every node would take all of its options again and the network would
  // redraw at once, a task of up to a hundred milliseconds per answer for a few hundred nodes.
  const { body } = built.network as unknown as NetworkInternals;
  built.onProgress(0);
  worker.onmessage = (
    event: MessageEvent<{ positions: Float64Array; done: boolean; iteration: number; total: number }>,
  ) => {
    const { positions, done, iteration, total } = event.data;
    if (built.destroyed) return;
    built.onProgress(done ? null : Math.round((100 * iteration) / Math.max(1, total)));
    built.positions = positions;
    ids.forEach((id, i) => {
      const node = body.nodes[id];
      if (!node) return;
      node.x = positions[2 * i];
      node.y = positions[2 * i + 1];
    });
    // A large graph's drawing can take longer than the time between two answers: the nodes
    // are moved at each answer, but drawn again only once the page has had several times
    // the last drawing's length to itself, so that it stays usable while the layout runs.
    const { ms, end } = built.lastDrawing;
    if (done || performance.now() - end >= LAYOUT_DRAW_SPACING * ms) body.emitter.emit('_requestRedraw');
    if (done) {
      worker.terminate();
      if (built.worker === worker) built.worker = null;
      // The view is fitted to the boxes the nodes are drawn in, measured as they are drawn,
      // once the network holds them all.
      const fit = () => {
        built.network.once('afterDrawing', () => {
          if (!built.destroyed) built.settle();
        });
        body.emitter.emit('_requestRedraw');
      };
      if (built.loading) built.whenLoaded.push(fit);
      else fit();
    }
  };
  worker.postMessage({ count: ids.length, edges: pairs, start: start ?? undefined });
}
