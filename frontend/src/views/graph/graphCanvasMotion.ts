// What moves the nodes and the camera: the physics of a small graph, the worker's layout of
// a large one, and the camera's move to a focused node.
import type { Built, NetworkInternals } from './graphCanvasBuilt';
import { layoutPercent } from './graphModel';

// The physics started again by a drag or "重新布局" stops after this long even when the
// network never reports the layout stable.
const PHYSICS_BUDGET_MS = 3000;
const FOCUS_SCALE = 1.1;
export const EASING = 'easeInOutQuad' as const;

// The network counts an animation's length in frames of a sixtieth of a second and draws the
// whole graph at each: where a drawing takes longer than this, a move of a few hundred
// milliseconds lasted seconds and held the page throughout, so the view goes to its end at once.
const ANIMATED_DRAWING_MS = 33;

export function cameraMove(
  built: Built,
  duration: number,
): { animation: false | { duration: number; easingFunction: typeof EASING } } {
  return { animation: built.lastDrawing.ms > ANIMATED_DRAWING_MS ? false : { duration, easingFunction: EASING } };
}

export function stopPhysics(built: Built) {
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
export function startPhysics(built: Built) {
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

export function focusOn(built: Built, id: string) {
  built.focusing = { id, moves: FOCUS_MOVES };
  built.network.focus(id, { scale: FOCUS_SCALE, locked: true, animation: { duration: 420, easingFunction: EASING } });
}

export function followFocus(built: Built) {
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

// While a large graph is handed over and laid out, the page is left this many times the
// length of its last drawing between two drawings of it.
const LAYOUT_DRAW_SPACING = 3;

export function drawingDue(built: Built): boolean {
  const { ms, end } = built.lastDrawing;
  return performance.now() - end >= LAYOUT_DRAW_SPACING * ms;
}

export function currentPositions(built: Built): Float64Array {
  const ids = [...built.byId.keys()];
  const found = built.network.getPositions(ids);
  const positions = new Float64Array(ids.length * 2);
  ids.forEach((id, index) => {
    positions[2 * index] = found[id]?.x ?? 0;
    positions[2 * index + 1] = found[id]?.y ?? 0;
  });
  return positions;
}

// The edges as pairs of indexes into `ids`: read from the edge lines where there are some
// (their nodes are in the same order).
function layoutPairs(built: Built, ids: readonly string[]): Int32Array {
  const lines = built.lines;
  if (lines) {
    const pairs = new Int32Array(lines.count * 2);
    for (let e = 0; e < lines.count; e++) {
      pairs[2 * e] = lines.from[e];
      pairs[2 * e + 1] = lines.to[e];
    }
    return pairs;
  }
  const index = new Map(ids.map((id, i) => [id, i]));
  const pairs = new Int32Array(built.incidence.edges.length * 2);
  built.incidence.edges.forEach((edge, i) => {
    pairs[2 * i] = index.get(edge.source) ?? 0;
    pairs[2 * i + 1] = index.get(edge.target) ?? 0;
  });
  return pairs;
}

// Lays the drawn graph out in a worker and moves the nodes as positions arrive; the view
// stays usable meanwhile. The first final answer fits the view, as the network's own
// stabilization would.
export function runLayout(built: Built, start: Float64Array | null) {
  built.worker?.terminate();
  built.worker = null;
  if (typeof Worker === 'undefined') return;
  const ids = [...built.byId.keys()];
  const pairs = layoutPairs(built, ids);
  const worker = new Worker(new URL('./graphLayout.worker.ts', import.meta.url), { type: 'module' });
  built.worker = worker;
  built.layingOut = true;
  // The positions go to the network's nodes directly, and one redraw is asked for: through
  // the data set every node would take all of its options again and the network would
  // redraw at once, a task of up to a hundred milliseconds per answer for a few hundred nodes.
  const { body } = built.network as unknown as NetworkInternals;
  // A new layout of a graph the network holds whole has nothing more to hand over.
  if (!built.loading) built.progress = { handed: 0, items: 0, iteration: 0, iterations: 1 };
  built.onProgress(layoutPercent(built.progress));
  worker.onmessage = (
    event: MessageEvent<{ positions: Float64Array; done: boolean; iteration: number; total: number }>,
  ) => {
    const { positions, done, iteration, total } = event.data;
    if (built.destroyed) return;
    // The progress stays shown until the graph is drawn laid out (see `settle`).
    built.progress.iteration = done ? total : iteration;
    built.progress.iterations = total;
    built.onProgress(layoutPercent(built.progress));
    built.positions = positions;
    if (done) built.layingOut = false;
    ids.forEach((id, i) => {
      const node = body.nodes[id];
      if (!node) return;
      node.x = positions[2 * i];
      node.y = positions[2 * i + 1];
    });
    // A large graph's drawing can take longer than the time between two answers: the nodes
    // are moved at each answer, but drawn again only once the page has had several times
    // the last drawing's length to itself, so that it stays usable while the layout runs.
    if (done || drawingDue(built)) body.emitter.emit('_requestRedraw');
    if (done) {
      worker.terminate();
      if (built.worker === worker) built.worker = null;
      // The view is fitted to the boxes the nodes are drawn in, once the network holds them
      // all, before the laid-out graph is drawn: fitted after it, a large graph was drawn
      // twice, its edges stroked for a view shown for a moment.
      const fit = () => {
        built.frame();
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
