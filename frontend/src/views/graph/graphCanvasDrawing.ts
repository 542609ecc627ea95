// How a large graph's network draws and points: edges stroked by look, the picture moved
// while the view moves, and the pointer looking for nodes only.
import { GRAPH_FONT_FACE, labelShown, meetsArea, pictureMove, type GraphViewPlace } from './graphModel';
import {
  withoutEvents,
  type Built,
  type DiscLook,
  type DrawnNode,
  type NetworkInternals,
  type NodeBatch,
} from './graphCanvasBuilt';
import { screenArea } from './graphCanvasRestyle';
import { emphasizeDrawnNode, nodeLooksAt, type EmphasizedNode } from './graphCanvasEmphasis';
import { edgesOfNode, lineLook, lineLooks, type EdgeLines, type LineLook } from './graphEdgeLines';

// Where the view was when a layer was stroked, and the size of the canvas in pixels.
export interface LayerView {
  x: number;
  y: number;
  scale: number;
  width: number;
  height: number;
}

// The edges of a view stroked beforehand on a canvas of their own (see `edgeLayer`).
export interface EdgeLayer {
  // Whether the graph's drawings go through the layer.
  wanted: () => boolean;
  // Whether a complete layer waits to be shown in the view `view`.
  readyFor: (view: LayerView) => boolean;
  // Strokes a layer for `view` over the next tasks and calls `done` when it is complete. The
  // same view asked for again meanwhile (the graph changed) gets another layer after this one.
  build: (view: LayerView, done: () => void) => void;
  // The view moves: a layer being stroked is of no more use.
  cancel: () => void;
  // In the drawing that shows it: draws the complete layer onto `ctx` and answers the loops
  // and labels left to draw; null without one.
  take: (ctx: CanvasRenderingContext2D) => EdgeBatch | null;
  // The task time its last layer took, in milliseconds.
  lastMs: () => number;
}

// The edges of a large graph are drawn here, from its edge lines (see `edgeLines`), where the
// network would draw its edges. Straight edges of one look (colour, width, dashes) are stroked
// together as one path, those off screen left out; their labels follow, drawn only when
// readable, as the network drew them. Edges of one look no longer darken where they cross, which
// the light edges do not need. Where the edges were stroked beforehand on a layer of their own
// (see `edgeLayer`), the layer is drawn instead, and only the labels are drawn here.
export function strokeEdgesByLook(built: Built, layer?: EdgeLayer) {
  const { renderer, body } = built.network as unknown as NetworkInternals;
  // The page draws no arrows, but the network still went over every edge for them after the
  // nodes at each drawing.
  renderer._drawArrows = () => undefined;
  renderer._drawEdges = (ctx) => {
    const taken = layer?.take(ctx) ?? null;
    built.layerNodes = taken?.nodes ?? null;
    const batch = taken ?? collectEdges(built, 0, edgesDrawn(built));
    strokeEdgeLooks(ctx, batch.looks, body.view.scale);
    drawEdgeLabels(built, ctx, batch.labelled);
  };
}

// While the worker lays out a graph of this many edges or more, its drawings show the nodes
// only, and the edges come with the drawing of the laid-out graph. The fifty thousand edges of
// the whole graph of ten thousand persons, stroked anew for each drawing while its nodes moved,
// took most of the page's time during the layout without a GPU, for a haze of lines; without
// them the nodes are drawn several times as often. A graph of a thousand persons keeps its edges
// as it moves.
export const EDGES_AFTER_LAYOUT = 12_000;

// How many of the edge lines (from the first) a drawing now strokes.
export function edgesDrawn(built: Built): number {
  const count = built.lines?.count ?? 0;
  return built.layingOut && count >= EDGES_AFTER_LAYOUT ? 0 : count;
}

// Straight edges of one look, as the coordinates of their ends (four numbers an edge).
export interface EdgeLookLines {
  color: string;
  width: number;
  dashed: boolean;
  line: number[];
}

// What a drawing does with some of the edges: the edges stroked by look, and the edges (their
// indexes) whose labels are large enough to read; `count` edges in all.
export interface EdgeBatch {
  looks: Map<number, EdgeLookLines>;
  labelled: number[];
  count: number;
  // On a layer: the nodes whose discs were filled on it too, with those left to draw.
  nodes?: NodeBatch;
}

// Where the network holds the nodes of the edge lines: looked up again when it holds more.
function nodeRefs(built: Built, lines: EdgeLines): (DrawnNode | undefined)[] {
  const { body } = built.network as unknown as NetworkInternals;
  const known = refsOf.get(lines);
  if (known && known.held === body.nodeIndices.length && known.nodes === body.nodes) return known.refs;
  const refs = lines.nodeIds.map((id) => body.nodes[id]);
  refsOf.set(lines, { held: body.nodeIndices.length, nodes: body.nodes, refs });
  return refs;
}

const refsOf = new WeakMap<
  EdgeLines,
  { held: number; nodes: NetworkInternals['body']['nodes']; refs: (DrawnNode | undefined)[] }
>();

// The looks of the edge lines at the drawing's scale, in the emphasis drawn, and the index of
// the active node (-1 without one).
function drawingLooks(built: Built, lines: EdgeLines): { table: LineLook[]; active: number } {
  const { body } = built.network as unknown as NetworkInternals;
  const scale = body.view.scale;
  const known = looksOf.get(lines);
  const table =
    known && known.scale === scale && known.dark === built.dark ? known.table : lineLooks(lines, built.dark, scale);
  if (table !== known?.table) looksOf.set(lines, { scale, dark: built.dark, table });
  const activeId = built.drawn?.activeId ?? null;
  return { table, active: activeId === null ? -1 : (lines.nodeIndex.get(activeId) ?? -1) };
}

const looksOf = new WeakMap<EdgeLines, { scale: number; dark: boolean; table: LineLook[] }>();

// Sorts the edges at [from, to) (of `subset`, else of all edge lines) that meet the screen into a
// batch (added to `batch` when given), each given the look of the emphasis drawn. An edge of a
// node left out of the drawing is left out with it, and so is an edge from a node to itself.
export function collectEdges(
  built: Built,
  from: number,
  to: number,
  subset?: Int32Array,
  batch: EdgeBatch = { looks: new Map(), labelled: [], count: 0 },
): EdgeBatch {
  const lines = built.lines;
  if (!lines) return batch;
  const { body } = built.network as unknown as NetworkInternals;
  const scale = body.view.scale;
  const area = screenArea(built);
  const refs = nodeRefs(built, lines);
  const { table, active } = drawingLooks(built, lines);
  const leftOutId = built.leftOut?.node;
  const leftOut = leftOutId === undefined ? -1 : (lines.nodeIndex.get(leftOutId) ?? -1);
  for (let at = from; at < to; at++) {
    const e = subset ? subset[at] : at;
    const a = lines.from[e];
    const b = lines.to[e];
    if (a === b || a === leftOut || b === leftOut) continue;
    const start = refs[a];
    const end = refs[b];
    if (!start || !end || !meetsArea(area, start.x, start.y, end.x, end.y)) continue;
    const slot = lines.kind[e] * 3 + lineLook(a, b, active);
    let look = batch.looks.get(slot);
    if (!look) {
      const { color, width, dashed } = table[slot];
      look = { color, width, dashed, line: [] };
      batch.looks.set(slot, look);
    }
    look.line.push(start.x, start.y, end.x, end.y);
    batch.count += 1;
    if (lines.labels[e] !== undefined && labelShown(table[slot].font.size, scale)) batch.labelled.push(e);
  }
  return batch;
}

// The labels of the edges `labelled`, where their edges are now: level, in the middle of the
// edge, the letters outlined, as the network wrote an edge's label.
export function drawEdgeLabels(built: Built, ctx: CanvasRenderingContext2D, labelled: readonly number[]) {
  const lines = built.lines;
  if (!lines || labelled.length === 0) return;
  const refs = nodeRefs(built, lines);
  const { table, active } = drawingLooks(built, lines);
  ctx.save();
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  let font = '';
  for (const e of labelled) {
    const text = lines.labels[e];
    const a = refs[lines.from[e]];
    const b = refs[lines.to[e]];
    if (text === undefined || !a || !b) continue;
    const look = table[lines.kind[e] * 3 + lineLook(lines.from[e], lines.to[e], active)].font;
    const wanted = `${look.size}px ${GRAPH_FONT_FACE}`;
    if (wanted !== font) {
      font = wanted;
      ctx.font = font;
    }
    const x = (a.x + b.x) / 2;
    const y = (a.y + b.y) / 2;
    if (look.strokeWidth > 0) {
      ctx.lineWidth = look.strokeWidth;
      ctx.strokeStyle = look.strokeColor;
      ctx.strokeText(text, x, y);
    }
    ctx.fillStyle = look.color;
    ctx.fillText(text, x, y);
  }
  ctx.restore();
}

// The canvas fills a stroked path as one shape: a thin solid one quickly, but a dashed or
// wider one of a few thousand crossing lines took it several times as long as the same lines
// stroked one by one (hundreds of milliseconds a drawing without a GPU).
function strokedWhole({ width, dashed }: EdgeLookLines, scale: number): boolean {
  return !dashed && width * scale <= 1;
}

// An edge stroked on its own (dashed, or wide on screen) costs the canvas about this many
// edges of a path stroked whole: without a GPU some 40 to 100 µs against 4 to 8 µs.
export const OWN_STROKE_COST = 12;

// What stroking `looks` costs, counted in edges of a path stroked whole.
export function strokeCost(looks: Map<number, EdgeLookLines>, scale: number): number {
  let cost = 0;
  for (const look of looks.values()) cost += (look.line.length / 4) * (strokedWhole(look, scale) ? 1 : OWN_STROKE_COST);
  return cost;
}

export function strokeEdgeLooks(ctx: CanvasRenderingContext2D, looks: Map<number, EdgeLookLines>, scale: number) {
  for (const look of looks.values()) {
    const { color, width, dashed, line } = look;
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.setLineDash(dashed ? EDGE_DASHES : []);
    const whole = strokedWhole(look, scale);
    if (whole) ctx.beginPath();
    for (let i = 0; i < line.length; i += 4) {
      if (!whole) ctx.beginPath();
      ctx.moveTo(line[i], line[i + 1]);
      ctx.lineTo(line[i + 2], line[i + 3]);
      if (!whole) ctx.stroke();
    }
    if (whole) ctx.stroke();
  }
  ctx.setLineDash([]);
}

// The network's own dashes.
const EDGE_DASHES = [5, 5];

// At every pointer move the network looks for the node and then the edge under the pointer
// (and, a moment later, for an item with a tooltip), a drag's moves included: on a large
// graph that is tens of thousands of edges measured per move. The page uses only the node
// under the pointer, for hover and click, has no tooltips, and hovers nothing while a button
// is held.
export function pointAtNodesOnly(built: Built) {
  const { selectionHandler, interactionHandler } = built.network as unknown as NetworkInternals;
  const hoverObject = selectionHandler.hoverObject.bind(selectionHandler);
  selectionHandler.getEdgeAt = () => undefined;
  selectionHandler.hoverObject = (event, pointer) => {
    if (event.buttons === 0) hoverObject(event, pointer);
  };
  interactionHandler._checkShowPopup = () => undefined;
}

// While the user drags the view of a large graph or turns the wheel over it, the picture
// last drawn is drawn again moved and scaled with the view, a copy of it onto the canvas at
// each frame, instead of the graph being drawn anew: the network draws every node at every
// frame, a few hundred milliseconds for ten thousand nodes on a slow machine. The canvas
// element itself stays put: moved by a CSS transform, its picture was moved by the engine's
// compositor, which without a GPU (WebKitGTK above all) managed some 25 frames a second even
// with nothing else on the page. The network draws the view afresh when the move ends (its own
// end of a drag, and the end of a zoom a quarter of a second after the last turn). Until then
// the parts of the view that were off the canvas stay empty.
//
// While the user drags a node, the rest of the graph does not move: it is drawn once, without
// the node and its edges, and kept; each frame shows the kept picture with the node and its
// edges drawn over it where the pointer has taken them.
//
// A graph drawn through an edge layer (see `edgeLayer`) is drawn once its layer for the view
// is complete; the picture on screen stays as it is (moved, if the view moved) until then.
// While the user drags a node the network draws no edges but the node's own, and the layer is
// not used.
export function movePictureWithView(built: Built, layer?: EdgeLayer) {
  const { renderer, body, canvas, view } = built.network as unknown as NetworkInternals;
  const picture = canvas.frame.canvas;
  const kept = document.createElement('canvas');
  // The view the picture on the canvas was last drawn at by the network, and whether `kept`
  // holds a copy of that picture.
  let drawnAt: GraphViewPlace | null = null;
  let copied = false;
  // The node whose drag `kept` was drawn for, with the emphasis it was drawn in.
  let stillOf: StillPicture | null = null;
  const frames = built.container as HTMLElement & { graphFrames?: number };
  const shown = () => {
    frames.graphFrames = (frames.graphFrames ?? 0) + 1;
  };
  const copyPicture = () => {
    if (kept.width !== picture.width) kept.width = picture.width;
    if (kept.height !== picture.height) kept.height = picture.height;
    const copy = kept.getContext('2d');
    if (!copy) return false;
    copy.clearRect(0, 0, kept.width, kept.height);
    copy.drawImage(picture, 0, 0);
    return true;
  };
  const clear = (ctx: CanvasRenderingContext2D) => {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, picture.width, picture.height);
  };
  // Shows the picture drawn at `drawnAt` as the view `now` would show it.
  const showMoved = (now: GraphViewPlace): boolean => {
    const ctx = picture.getContext('2d');
    if (!ctx || !drawnAt) return false;
    if (!copied) copied = copyPicture();
    if (!copied) return false;
    const move = pictureMove(drawnAt, now, canvas.pixelRatio);
    clear(ctx);
    ctx.setTransform(move.ratio, 0, 0, move.ratio, move.x, move.y);
    ctx.drawImage(kept, 0, 0);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    shown();
    return true;
  };
  // The dragged node and its edges, over the kept picture of the rest.
  const showDragged = (id: string, now: GraphViewPlace) => {
    const ctx = picture.getContext('2d');
    const node = body.nodes[id];
    if (!ctx || !node) return false;
    const still = stillOf;
    if (!still || still.id !== id || still.emphasis !== built.drawn || !samePlace(still.view, now)) {
      // The rest of the graph, drawn once: with its edges where they are few enough to draw
      // in a frame, else without (as the network leaves them out of a drag).
      built.leftOut = { node: id };
      const dragging = renderer.dragging;
      if (!layer?.wanted()) renderer.dragging = false;
      try {
        draw.call(renderer, false);
      } finally {
        renderer.dragging = dragging;
        built.leftOut = null;
      }
      drawnAt = null;
      copied = false;
      if (!copyPicture()) return false;
      stillOf = { id, emphasis: built.drawn, view: now };
    } else {
      clear(ctx);
      ctx.drawImage(kept, 0, 0);
    }
    const ratio = canvas.pixelRatio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.translate(now.x, now.y);
    ctx.scale(now.scale, now.scale);
    drawDraggedEdges(built, ctx, id);
    node.draw(ctx).drawExternalLabel?.();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    shown();
    return true;
  };
  const draw = renderer._redraw;
  renderer._redraw = (hidden?: boolean) => {
    const now = () => ({ ...body.view.translation, scale: body.view.scale });
    // A camera move (fit, focus) steps its view at the start of each drawing. Through the
    // layer a drawing waits for the layer, and the move would step once per layer: the picture
    // is moved with each step instead, and the view drawn at its end.
    if (drawnAt && !hidden && renderer.allowRedraw && view.isAnimating && layer?.wanted()) {
      body.emitter.emit('initRedraw');
      if (view.isAnimating) {
        renderer.redrawRequested = false;
        showMoved(now());
        layer.cancel();
        return;
      }
    }
    const moving = renderer.zooming || (renderer.dragging && built.movingView);
    if (drawnAt && moving && !hidden && renderer.allowRedraw) {
      renderer.redrawRequested = false;
      showMoved(now());
      layer?.cancel();
      return;
    }
    if (!renderer.allowRedraw) return;
    const dragged = renderer.dragging && !built.movingView ? built.draggedNode : null;
    if (dragged && !hidden) {
      renderer.redrawRequested = false;
      body.emitter.emit('initRedraw');
      const start = performance.now();
      if (showDragged(dragged, now())) {
        built.lastDrawing = { ms: performance.now() - start, end: performance.now() };
        return;
      }
    }
    stillOf = null;
    const { translation, scale } = body.view;
    const layered = layer && !hidden && !renderer.dragging && !renderer.zooming && layer.wanted();
    if (layered) {
      const place = { ...translation, scale, width: picture.width, height: picture.height };
      if (!layer.readyFor(place)) {
        renderer.redrawRequested = false;
        layer.build(place, () => {
          if (!built.destroyed) renderer._redraw();
        });
        return;
      }
    }
    const start = performance.now();
    draw.call(renderer, hidden);
    const end = performance.now();
    // A layered drawing is counted whole, the layer's tasks with the drawing that shows it.
    built.lastDrawing = { ms: end - start + (layered ? layer.lastMs() : 0), end };
    copied = false;
    drawnAt = hidden ? null : { x: translation.x, y: translation.y, scale };
  };
  // With its physics off the network draws the whole graph at once for every move of a
  // dragged node, several times a frame as the pointer's events come: the drawing is asked
  // for instead, and the next frame shows the node where the last event put it.
  const physics = (built.network as unknown as NetworkInternals).physics;
  const startSimulation = physics.startSimulation.bind(physics);
  physics.startSimulation = () => {
    if (physics.physicsEnabled && physics.options.enabled) startSimulation();
    else body.emitter.emit('_requestRedraw');
  };
}

interface StillPicture {
  id: string;
  emphasis: Built['drawn'];
  view: GraphViewPlace;
}

// The edges of a dragged node, where it is now: a few thousand for the owner, sorted by look
// from the edge lines at each frame.
function drawDraggedEdges(built: Built, ctx: CanvasRenderingContext2D, id: string) {
  const lines = built.lines;
  const n = lines?.nodeIndex.get(id);
  if (!lines || n === undefined) return;
  const own = edgesOfNode(lines, n);
  const batch = collectEdges(built, 0, own.length, own);
  strokeEdgeLooks(ctx, batch.looks, (built.network as unknown as NetworkInternals).body.view.scale);
  drawEdgeLabels(built, ctx, batch.labelled);
}

function samePlace(a: GraphViewPlace, b: GraphViewPlace): boolean {
  return a.x === b.x && a.y === b.y && a.scale === b.scale;
}

// Below this radius on screen, in pixels, a picture in a node cannot be made out: the node is
// drawn as a dot of its colour.
const PICTURE_MIN_PX = 4;
// How far from its node, in pixels on screen, a label may still reach onto the screen.
const LABEL_REACH_PX = 400;

// The network draws each node on its own (saving and restoring the canvas state twice, one
// fill and one stroke each) and, the first time, measures its label even when the label is too
// small to be drawn: a few hundred milliseconds for a thousand nodes on a slow machine, at
// every drawing. The nodes that show nothing but a disc (no readable label, no picture large
// enough to see, no shadow, neither hovered nor selected) are filled and ringed together, one
// path per look, those off screen left out; the network draws the others, above them, as
// before. A disc drawn here is given the place on the canvas the network would have given it,
// which is what pointing at nodes and fitting the view go by. Before each fit the network
// measures every node again, labels included: ten thousand labels measured in one task of
// seconds. The view is fitted to the nodes' discs instead (the labels of a graph this large
// are too small to be drawn once it is fitted).
export function drawNodesInBatches(built: Built) {
  const { renderer, body } = built.network as unknown as NetworkInternals;
  renderer._resizeNodes = () => {
    for (const id of Object.keys(body.nodes)) {
      const node = body.nodes[id];
      if (node) placeDisc(node, node.options.size);
    }
  };
  const drawNodes = renderer._drawNodes.bind(renderer);
  renderer._drawNodes = (ctx, alwaysShow) => {
    if (alwaysShow) return drawNodes(ctx, alwaysShow);
    // The discs may have been filled on the edge layer already, shown by `_drawEdges`.
    const fromLayer = built.layerNodes;
    built.layerNodes = null;
    const batch = fromLayer ?? collectNodes(built, ctx, body.nodeIndices, 0, body.nodeIndices.length);
    if (!fromLayer) fillDiscs(ctx, batch.discs);
    const labels: (() => void)[] = [];
    for (const node of [...batch.own, ...batch.selected, ...batch.hovered]) {
      const later = node.draw(ctx);
      if (later.drawExternalLabel) labels.push(later.drawExternalLabel);
    }
    return {
      drawExternalLabels: () => {
        for (const draw of labels) draw();
      },
    };
  };
}

// Sorts the nodes `ids[from, to)` into a batch (added to `batch` when given), each given the
// look of the emphasis drawn; a disc off screen is left out, but placed.
export function collectNodes(
  built: Built,
  ctx: CanvasRenderingContext2D,
  ids: readonly string[],
  from: number,
  to: number,
  batch: NodeBatch = { discs: new Map(), own: [], selected: [], hovered: [] },
): NodeBatch {
  const { body } = built.network as unknown as NetworkInternals;
  const scale = body.view.scale;
  const area = screenArea(built);
  const emphasis = built.drawn;
  const looks = emphasis ? nodeLooksAt(emphasis, scale) : null;
  const leftOut = built.leftOut?.node;
  for (let at = from; at < to; at++) {
    const id = ids[at];
    const node = body.nodes[id];
    if (!node || id === leftOut) continue;
    // Every node, on screen or not: its label's size decides its box, which pointing goes by.
    if (emphasis && looks) {
      const self = built.byId.get(id)?.type === 'self';
      emphasizeDrawnNode(node as DrawnNode & EmphasizedNode, looks, emphasis, self);
    }
    if (node.hover) {
      batch.hovered.push(node);
      continue;
    }
    if (node.isSelected()) {
      batch.selected.push(node);
      continue;
    }
    const { size, shape, font } = node.options;
    // The owner is drawn by the network after the discs, so that no disc covers it.
    const disc =
      built.byId.get(id)?.type !== 'self' &&
      !labelShown(font.size, scale) &&
      (shape === 'dot' || size * scale < PICTURE_MIN_PX);
    if (!disc) {
      // A label is measured when its node is drawn or its box is updated, and emphasis
      // enlarges the labels of all of the active node's neighbours: the owner's thousands of
      // them measured at the first drawing of a hover or drag were a task of seconds. A node
      // far off screen keeps its disc's box (nothing can point at it there) until it comes near.
      const reach = LABEL_REACH_PX / scale;
      if (!meetsArea(area, node.x - reach, node.y - reach, node.x + reach, node.y + reach)) {
        placeDisc(node, size);
        continue;
      }
      if (node.isBoundingBoxOverlappingWith(area)) batch.own.push(node);
      else node.updateBoundingBox(ctx, false);
      continue;
    }
    placeDisc(node, size);
    const { x, y } = node;
    if (!meetsArea(area, x - size, y - size, x + size, y + size)) continue;
    // A node's look follows from these options alone while it is neither hovered nor
    // selected; the network's reading of them (colours with the opacity worked in) is
    // taken once per look and drawing.
    const { color, opacity, borderWidth, shadow } = node.options;
    const key = `${color.background}|${color.border}|${opacity}|${borderWidth}|${shadow.enabled}`;
    let look = batch.discs.get(key);
    if (!look) {
      const values = node.getFormattingValues();
      // As the network rings a node: the border's width on screen, no wider than the node
      // (the smallest of the look's).
      look = {
        fill: values.color,
        ring: values.borderColor,
        width: values.borderWidth / scale,
        shadow: values.shadow,
        least: size,
        circles: [],
      };
      batch.discs.set(key, look);
    }
    if (look.shadow) {
      batch.own.push(node);
      continue;
    }
    look.least = Math.min(look.least, size);
    look.circles.push(x, y, size);
  }
  return batch;
}

// Each look's discs are filled, and then ringed, as one path: every ring of a look lies above
// all of its discs, and the looks are stacked in the order they were first met.
export function fillDiscs(ctx: CanvasRenderingContext2D, discs: Map<string, DiscLook>) {
  for (const look of discs.values()) {
    if (look.circles.length === 0) continue;
    discsPath(ctx, look, 0, look.circles.length / 3);
    fillPath(ctx, look);
    ringPath(ctx, look);
  }
}

// The discs `from` to `to` of a look, as the current path.
export function discsPath(ctx: CanvasRenderingContext2D, { circles }: DiscLook, from: number, to: number) {
  ctx.beginPath();
  for (let i = 3 * from; i < 3 * to; i += 3) {
    ctx.moveTo(circles[i] + circles[i + 2], circles[i + 1]);
    ctx.arc(circles[i], circles[i + 1], circles[i + 2], 0, 2 * Math.PI);
  }
}

export function fillPath(ctx: CanvasRenderingContext2D, { fill }: DiscLook) {
  ctx.fillStyle = fill;
  ctx.fill();
}

// As the network rings a node: no wider than the look's smallest disc.
export function ringPath(ctx: CanvasRenderingContext2D, { ring, width, least }: DiscLook) {
  if (width <= 0) return;
  ctx.strokeStyle = ring;
  ctx.lineWidth = Math.min(width, 2 * least);
  ctx.stroke();
}

function placeDisc(node: DrawnNode, size: number) {
  const { shape, x, y } = node;
  if (shape.width === undefined || shape.height === undefined) {
    shape.width = 2 * size;
    shape.height = 2 * size;
    shape.radius = size;
  }
  shape.left = x - shape.width / 2;
  shape.top = y - shape.height / 2;
  const box = shape.boundingBox;
  box.left = x - size;
  box.top = y - size;
  box.right = x + size;
  box.bottom = y + size;
}

// After every added part, and after every update of an item, the network goes over all of its
// items several times: for clusters, for the ends of edges whose nodes went, for edges in its
// data set but not yet made, for the range of the items' values, for the physics' lists, and to
// join every edge to its nodes again. A large graph's network is built once from its data and
// then only restyled: it has no clusters, no values, no physics, removes nothing, and an edge
// is joined to its nodes when made (they are all handed over before the edges). With tens of
// thousands of edges those passes were a task of half a second or more after the last part of
// the handover and at each change of the zoom level. Only the lists of what is drawn are kept,
// made without asking after clusters or hidden items, which this network has none of.
export function skipUnusedPasses(built: Built) {
  const network = built.network as unknown as NetworkInternals;
  const { body } = network;
  const nothing = () => undefined;
  network.clustering._updateState = nothing;
  network._updateValueRange = nothing;
  network.physics.updatePhysicsData = nothing;
  network.edgesHandler._updateState = nothing;
  network.edgesHandler.reconnectEdges = nothing;
  network._updateVisibleIndices = () => {
    const { nodes, edges } = body;
    body.nodeIndices = Object.keys(nodes);
    const edgeIndices: string[] = [];
    for (const id of Object.keys(edges)) {
      const edge = edges[id];
      if (edge && nodes[edge.fromId] && nodes[edge.toId]) edgeIndices.push(id);
    }
    body.edgeIndices = edgeIndices;
  };
}

// With the physics off the network draws the whole graph again, at once, after each part
// added to its data sets: the parts of a large graph handed over one per task were each a
// task of a full drawing. A drawing is asked for instead (unless `drawSoon` is false), and the
// next frame draws once whatever parts have arrived by then. After each part the network also
// goes over all of its items again (their lists, clusters, value ranges, physics): with tens
// of thousands of edges handed over in a hundred parts, each pass was a task of half a
// second. Unless `announce`, the part is only added, and the pass (which puts the added items
// on the network's lists, and so on the screen) waits for a later part.
export function addUndrawn(built: Built, add: () => void, announce = true, drawSoon = true) {
  const { body, renderer } = built.network as unknown as NetworkInternals;
  const held = !renderer.allowRedraw;
  if (!held) body.emitter.emit('_blockRedraw');
  try {
    if (announce) add();
    else withoutEvents(built, ['_dataChanged'], add);
  } finally {
    if (!held) {
      body.emitter.emit('_allowRedraw');
      if (drawSoon) body.emitter.emit('_requestRedraw');
    }
  }
}
