// A large graph's edges, stroked beforehand on a canvas of their own a few thousand per task,
// and drawn onto the screen as one picture when all of them are there.
//
// Without a GPU the canvas turns the strokes of tens of thousands of edges into pixels in the
// task that draws them: after every move of the view (and every hover) a graph of ten
// thousand persons blocked the page for over half a second. Stroked in parts on a layer, each
// part is turned into pixels in its own task (reading one pixel back makes the canvas do it
// then), and the drawing that shows the layer costs little more than its nodes. Until the
// layer is complete the screen keeps the picture it has (moved with the view, see
// `movePictureWithView`).
import {
  collectEdges,
  collectNodes,
  discsPath,
  edgesDrawn,
  fillPath,
  ringPath,
  strokeCost,
  strokeEdgeLooks,
  type EdgeBatch,
  type EdgeLayer,
  type LayerView,
} from './graphCanvasDrawing';
import type { Built, DiscLook, NetworkInternals, NodeBatch } from './graphCanvasBuilt';
import { partFor } from './graphModel';

// From this many edges on, drawings go through the layer: a graph of a thousand persons and a
// few thousand edges, drawn at once, was still a task of 150 to 250 ms per hover or pan on a
// loaded machine, and a quarter of that through the layer.
export const LAYER_EDGES = 2_000;
// Each task strokes edges for about this long, in parts measured as they go. A part is
// measured by what its strokes cost (see `strokeCost`), not by its number of edges: a dashed
// or wide line, stroked on its own, costs about ten thin ones, and a part sized from thin
// lines but holding a run of a thousand dashed ones was a task of 60 to 90 ms.
const TASK_MS = 24;
const FIRST_PART = 500;
// Five hundred discs filled at once were still a task of 15 to 30 ms on a loaded machine.
const FIRST_DISCS = 200;
// Edges are gathered into a part this many at a time until the part's cost is reached.
const GATHER = 25;

export function sameView(a: LayerView, b: LayerView): boolean {
  return a.x === b.x && a.y === b.y && a.scale === b.scale && a.width === b.width && a.height === b.height;
}

// The size of the next part, from how long the last part of `size` took: about a quarter of a
// task's time, between 100 and 20,000 (edges, or their cost).
export function nextPart(size: number, ms: number): number {
  return partFor(size, ms, TASK_MS / 4, 100, 20_000);
}

interface Stroked {
  view: LayerView;
  // How many edges it holds (see `edgesDrawn`).
  edges: number;
  canvas: HTMLCanvasElement;
  rest: EdgeBatch;
  ms: number;
}

export function edgeLayer(built: Built, newCanvas = () => document.createElement('canvas')): EdgeLayer {
  const { body, canvas } = built.network as unknown as NetworkInternals;
  // A canvas that gives no 2D context leaves the drawing to the network.
  let unavailable = false;
  let ready: Stroked | null = null;
  let spare: HTMLCanvasElement | null = null;
  let building: {
    view: LayerView;
    edges: number;
    timer: ReturnType<typeof setTimeout> | null;
    canvas: HTMLCanvasElement;
  } | null = null;
  let again = false;
  let lastMs = 0;

  const stop = () => {
    if (!building) return;
    if (building.timer !== null) clearTimeout(building.timer);
    spare = building.canvas;
    building = null;
    again = false;
  };

  // Readies `layer` for `view`: null where the canvas gives no 2D context.
  const readied = (layer: HTMLCanvasElement, view: LayerView) => {
    if (layer.width !== view.width) layer.width = view.width;
    if (layer.height !== view.height) layer.height = view.height;
    const ctx = layer.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    const ratio = canvas.pixelRatio;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, view.width, view.height);
    ctx.setTransform(ratio, 0, 0, ratio, view.x * ratio, view.y * ratio);
    ctx.scale(view.scale, view.scale);
    return ctx;
  };

  // The drawing that asks for a layer only starts it: the canvas is readied in the next task
  // and the first part stroked in the one after. A new canvas's first use (its pixels made and
  // cleared) and the first part, in the drawing's own task, came on top of that drawing: after
  // "绘制全部" on a graph of ten thousand persons, a task of over a tenth of a second in Chromium.
  const start = (view: LayerView, done: () => void) => {
    const layer = spare ?? newCanvas();
    spare = null;
    const edgeCount = edgesDrawn(built);
    const nodeIds = body.nodeIndices.slice();
    const nodes: NodeBatch = { discs: new Map(), own: [], selected: [], hovered: [] };
    const rest: EdgeBatch = { looks: new Map(), labelled: [], count: 0, nodes };
    const job = { view, edges: edgeCount, timer: null as ReturnType<typeof setTimeout> | null, canvas: layer };
    building = job;
    let ctx: CanvasRenderingContext2D | null = null;
    let at = 0;
    let part = FIRST_PART;
    let nodeAt = 0;
    let nodePart = FIRST_PART;
    let looks: DiscLook[] | null = null;
    let lookAt = 0;
    let discAt = 0;
    let discPart = FIRST_DISCS;
    let ringing = false;
    let ms = 0;
    const step = () => {
      job.timer = null;
      if (building !== job || built.destroyed || !ctx) return;
      const begin = performance.now();
      let now = begin;
      while (at < edgeCount && now - begin < TASK_MS) {
        const batch: EdgeBatch = { looks: new Map(), labelled: [], count: 0 };
        let cost = 0;
        while (at < edgeCount && cost < part) {
          const end = Math.min(edgeCount, at + GATHER);
          collectEdges(built, at, end, undefined, batch);
          at = end;
          cost = strokeCost(batch.looks, view.scale);
        }
        strokeEdgeLooks(ctx, batch.looks, view.scale);
        ctx.getImageData(0, 0, 1, 1);
        rest.labelled.push(...batch.labelled);
        rest.count += batch.count;
        const after = performance.now();
        part = nextPart(Math.max(cost, 1), after - now);
        now = after;
      }
      // Then the nodes, sorted by look (nothing drawn yet, a part of a few thousand is quick)...
      while (at === edgeCount && nodeAt < nodeIds.length && now - begin < TASK_MS) {
        const end = Math.min(nodeIds.length, nodeAt + nodePart);
        collectNodes(built, ctx, nodeIds, nodeAt, end, nodes);
        const after = performance.now();
        nodePart = nextPart(end - nodeAt, after - now);
        now = after;
        nodeAt = end;
      }
      if (at === edgeCount && nodeAt === nodeIds.length && looks === null) {
        looks = [...nodes.discs.values()].filter((look) => look.circles.length > 0);
      }
      // ...and their discs filled above the edges, a part per pixel read, stacked as a drawing
      // stacks them (see `fillDiscs`): each look's discs and then its rings, look after look.
      // Ten thousand discs filled at once were a task of a few hundred milliseconds; filled a
      // part of the nodes at a time, every look at each part, the discs of each part covered
      // the rings of the parts before (most long-uncontacted persons' red rings hidden).
      while (looks && lookAt < looks.length && now - begin < TASK_MS) {
        const look = looks[lookAt];
        const count = look.circles.length / 3;
        const end = Math.min(count, discAt + discPart);
        discsPath(ctx, look, discAt, end);
        if (ringing) ringPath(ctx, look);
        else fillPath(ctx, look);
        ctx.getImageData(0, 0, 1, 1);
        const after = performance.now();
        discPart = nextPart(end - discAt, after - now);
        now = after;
        discAt = end === count ? 0 : end;
        if (discAt === 0) {
          if (ringing || look.width <= 0) lookAt += 1;
          ringing = !ringing && look.width > 0;
        }
      }
      ms += now - begin;
      if (looks === null || lookAt < looks.length) {
        job.timer = setTimeout(step, 0);
        return;
      }
      building = null;
      if (ready) spare = ready.canvas;
      ready = { view, edges: edgeCount, canvas: layer, rest, ms };
      lastMs = ms;
      const more = again;
      again = false;
      done();
      if (more && !built.destroyed) body.emitter.emit('_requestRedraw');
    };
    job.timer = setTimeout(() => {
      job.timer = null;
      if (building !== job || built.destroyed) return;
      ctx = readied(layer, view);
      if (!ctx) {
        unavailable = true;
        building = null;
        again = false;
        done();
        return;
      }
      job.timer = setTimeout(step, 0);
    }, 0);
  };

  return {
    // Nodes too: a large graph's nodes alone were drawn in one task at each drawing. While the
    // graph is still being handed over the network holds only its first nodes, drawn at once
    // with the few edges among them: a layer for them made the first nodes wait for tasks of
    // strokes and pixel reads.
    wanted: () =>
      !unavailable &&
      !built.loading &&
      ((built.lines?.count ?? 0) >= LAYER_EDGES || body.nodeIndices.length >= LAYER_EDGES),
    readyFor: (view) => ready !== null && sameView(ready.view, view) && ready.edges === edgesDrawn(built),
    build: (view, done) => {
      if (building && sameView(building.view, view) && building.edges === edgesDrawn(built)) {
        again = true;
        return;
      }
      stop();
      start(view, done);
    },
    cancel: stop,
    take: (ctx) => {
      const shown = ready;
      if (!shown) return null;
      ready = null;
      spare = shown.canvas;
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(shown.canvas, 0, 0);
      ctx.restore();
      return shown.rest;
    },
    lastMs: () => lastMs,
  };
}
