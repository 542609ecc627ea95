// What the canvas keeps of one built network, the items it hands to the network's data
// sets, and the parts of the network (vis-network 10) that the canvas reaches into.
import type { DataSet } from 'vis-data/esnext';
import type { Network } from 'vis-network/esnext';
import {
  drawingOrder,
  edgeLookStyle,
  type EdgeLook,
  type GraphEdge,
  type GraphEdgeStyle,
  type GraphEmphasis,
  type GraphIncidence,
  type GraphNode,
  type GraphNodeStyle,
  type LayoutMode,
  type LayoutProgress,
} from './graphModel';
import type { Steps } from '../../lib/steps';
import type { DrawnEmphasis } from './graphCanvasEmphasis';
import { edgeLinesSteps, type EdgeLines } from './graphEdgeLines';
import { seedPositions } from './graphLayout';

export type NodeItem = GraphNodeStyle & { x?: number; y?: number };
export type EdgeItem = Omit<GraphEdgeStyle, 'smooth' | 'font'> & {
  smooth: GraphEdgeStyle['smooth'] | false;
  font: Omit<GraphEdgeStyle['font'], 'align'> & { align: 'middle' | 'horizontal' };
};
// What a restyle changes of an edge.
export type EdgeRestyle = Pick<EdgeItem, 'id' | 'width' | 'color' | 'font'>;

export interface Built {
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
  // A large graph's emphasis, given to its items as they are drawn (the data sets then hold
  // every item's plain look); null where the data sets are restyled.
  drawn: DrawnEmphasis | null;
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
  // The node the user drags, if any.
  draggedNode: string | null;
  // A node a drawing leaves out with its edges (the dragged node, drawn over the rest of the
  // graph at each frame of the drag).
  leftOut: { node: string } | null;
  // A large graph's edges, drawn by the canvas (see `edgeLines`); null where the network
  // holds the edges.
  lines: EdgeLines | null;
  // The nodes of the edge layer just shown: their discs are on it, the rest left to draw.
  layerNodes: NodeBatch | null;
  // How long the network's last full drawing took, and when it ended (performance.now()).
  lastDrawing: { ms: number; end: number };
  // True while the worker lays the graph out: a graph of many edges is drawn without them
  // meanwhile (see `edgesDrawn`).
  layingOut: boolean;
  // The progress (0 to 100) shown while the graph is handed over and laid out; null when it
  // has ended.
  onProgress: (percent: number | null) => void;
  // How far the handover and the worker's layout have come.
  progress: LayoutProgress;
  // What the first settled layout (and each one after "重新布局") does to the camera: done
  // once, by `frame` before the drawing of the laid-out graph where it can, else by `settle`
  // after that drawing, which also marks the layout's end.
  frame: () => void;
  settle: () => void;
}

// What a network is made from besides its options: the nodes' drawing order (see
// `drawingOrder`) and ids, the records by id and, for a graph laid out in the worker, its edge
// lines and the spiral its nodes start on (`spacing` apart).
export interface NetworkInputs {
  order: number[];
  nodeIds: string[];
  byId: Map<string, GraphNode>;
  edgeById: Map<string, GraphEdge>;
  lines: EdgeLines | null;
  seeds: Float64Array | null;
}

// Items gone through between two yields of `networkInputsSteps`.
const INPUT_STEP = 1_000;

// `NetworkInputs` made in steps: for the whole graph of ten thousand persons and its fifty
// thousand edges they were, with the network itself, one task of half a second after a click
// on "绘制全部" in the window under load. A record listed twice is found by its last place, as
// a map made of the list at once finds it.
export function* networkInputsSteps(
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  precomputed: boolean,
  spacing: number,
): Steps<NetworkInputs> {
  const seeds = precomputed ? seedPositions(nodes.length, spacing) : null;
  const order = drawingOrder(nodes);
  const nodeIds = nodes.map((node) => node.id);
  yield;
  const byId = new Map<string, GraphNode>();
  for (let at = 0; at < nodes.length; at++) {
    if (at % INPUT_STEP === INPUT_STEP - 1) yield;
    byId.set(nodes[at].id, nodes[at]);
  }
  const edgeById = new Map<string, GraphEdge>();
  for (let at = 0; at < edges.length; at++) {
    if (at % INPUT_STEP === INPUT_STEP - 1) yield;
    edgeById.set(edges[at].id, edges[at]);
  }
  const lines = precomputed ? yield* edgeLinesSteps(nodeIds, edges) : null;
  return { order, nodeIds, byId, edgeById, lines, seeds };
}

export function edgeItem(edge: GraphEdge, mode: LayoutMode, look: EdgeLook, dark: boolean, scale = 1): EdgeItem {
  const style = edgeLookStyle(edge, look, dark, scale);
  // Curved edges add a physics body each; a precomputed layout draws straight ones. Its
  // labels are written level rather than along their edges: the canvas draws turned letters
  // in outline as shapes, some fifteen times as slow as level ones, and a large graph's
  // thousands of labelled edges took half a second a drawing without a GPU.
  return mode === 'precomputed' ? { ...style, smooth: false, font: { ...style.font, align: 'horizontal' } } : style;
}

// The parts of the network a restyle reaches into (vis-network 10).
export interface NetworkEdge {
  options: object;
  globalOptions: object;
  constructor: { parseOptions: (into: object, from: object, allowDeletion: boolean, globals: object) => void };
  updateLabelModule: (options: object) => void;
  _setInteractionWidths: () => void;
}

// An edge as the network holds it: the ids of its ends.
export interface DrawnEdge {
  fromId: string;
  toId: string;
}

// A node as the network draws it: where, its options, and the shape's place on the canvas that
// the network measures pointing and fitting by (set when the node is drawn).
export interface DrawnNode {
  x: number;
  y: number;
  hover: boolean;
  isSelected: () => boolean;
  options: {
    size: number;
    shape: string;
    font: { size: number };
    color: { background: string; border: string };
    opacity?: number;
    borderWidth: number;
    shadow: { enabled: boolean };
  };
  shape: {
    width?: number;
    height?: number;
    radius?: number;
    left: number;
    top: number;
    boundingBox: { left: number; top: number; right: number; bottom: number };
  };
  getFormattingValues: () => { color: string; borderColor: string; borderWidth: number; shadow: boolean };
  isBoundingBoxOverlappingWith: (area: { left: number; top: number; right: number; bottom: number }) => boolean;
  updateBoundingBox: (ctx: CanvasRenderingContext2D, selected: boolean) => void;
  draw: (ctx: CanvasRenderingContext2D) => { drawExternalLabel?: () => void };
}

// Discs of one look: their fill, ring and the ring's width, and the circles (x, y and radius).
export interface DiscLook {
  fill: string;
  ring: string;
  width: number;
  shadow: boolean;
  least: number;
  circles: number[];
}

// What a drawing does with some of the nodes: the discs filled by look, and the nodes the
// network draws itself, in this order above them.
export interface NodeBatch {
  discs: Map<string, DiscLook>;
  own: DrawnNode[];
  selected: DrawnNode[];
  hovered: DrawnNode[];
}

export interface NetworkInternals {
  body: {
    emitter: { emit: (event: string, ...rest: unknown[]) => void };
    edges: Record<string, (NetworkEdge & DrawnEdge) | undefined>;
    edgeIndices: string[];
    nodes: Record<string, DrawnNode | undefined>;
    nodeIndices: string[];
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
    _drawArrows: (ctx: CanvasRenderingContext2D) => void;
    _drawNodes: (ctx: CanvasRenderingContext2D, alwaysShow?: boolean) => { drawExternalLabels: () => void };
    _resizeNodes: () => void;
  };
  canvas: { frame: HTMLDivElement & { canvas: HTMLCanvasElement }; pixelRatio: number };
  // The camera: true while it moves the view (fit, focus).
  view: { isAnimating: boolean };
  selectionHandler: {
    getEdgeAt: (pointer: { x: number; y: number }) => unknown;
    hoverObject: (event: MouseEvent, pointer: { x: number; y: number }) => void;
  };
  interactionHandler: {
    _checkShowPopup: (pointer: { x: number; y: number }) => void;
    getPointer: (at: { x: number; y: number }) => { x: number; y: number };
  };
  edgesHandler: { reconnectEdges: () => void; update: (ids: unknown[]) => void; _updateState: () => void };
  physics: {
    physicsEnabled: boolean;
    options: { enabled: boolean };
    startSimulation: () => void;
    updatePhysicsData: () => void;
  };
  clustering: { _updateState: () => void };
  _updateValueRange: (items: object) => void;
  _updateVisibleIndices: () => void;
}

// Runs `change` with the network's events named in `dropped` left unsent. After every change
// to its data sets the network goes over all of its items again (their lists, clusters, value
// ranges, the edges' ends): a change that moves nothing and hides nothing does not need it.
export function withoutEvents(built: Built, dropped: readonly string[], change: () => void) {
  const { emitter } = (built.network as unknown as NetworkInternals).body;
  const emit = emitter.emit;
  emitter.emit = (event, ...rest) => {
    if (!dropped.includes(event)) emit.call(emitter, event, ...rest);
  };
  try {
    change();
  } finally {
    emitter.emit = emit;
  }
}
