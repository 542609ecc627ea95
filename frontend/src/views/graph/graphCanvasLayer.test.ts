import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Built } from './graphCanvasBuilt';
import { edgeLayer, LAYER_EDGES, nextPart, sameView } from './graphCanvasLayer';
import { EDGES_AFTER_LAYOUT, edgesDrawn, type LayerView } from './graphCanvasDrawing';
import { edgeLines } from './graphEdgeLines';
import type { GraphEdge } from './graphModel';

describe('nextPart', () => {
  it.each([
    // a quarter of a task's 24 ms: 500 edges in 12 ms, 250 next
    [500, 12, 250],
    // quick parts grow, at most twice as large each time and never past 20,000
    [500, 1, 1000],
    [500, 0, 1000],
    [15_000, 0.1, 20_000],
    // slow parts shrink, but not below 100
    [500, 300, 100],
  ])('after %s edges in %s ms: %s', (size, ms, want) => {
    expect(nextPart(size, ms)).toBe(want);
  });
});

describe('edgesDrawn', () => {
  it.each([
    [false, EDGES_AFTER_LAYOUT, EDGES_AFTER_LAYOUT],
    [true, EDGES_AFTER_LAYOUT, 0],
    // a graph of a thousand persons keeps its edges while it is laid out
    [true, EDGES_AFTER_LAYOUT - 1, EDGES_AFTER_LAYOUT - 1],
  ])('laying out %s, %s edges: %s drawn', (layingOut, count, want) => {
    expect(edgesDrawn({ layingOut, lines: { count } } as unknown as Built)).toBe(want);
  });
  it('is none without edge lines', () => {
    expect(edgesDrawn({ layingOut: false, lines: null } as unknown as Built)).toBe(0);
  });
});

describe('sameView', () => {
  const view: LayerView = { x: 10, y: -4, scale: 0.5, width: 800, height: 600 };
  it.each([
    [{}, true],
    [{ x: 11 }, false],
    [{ y: 0 }, false],
    [{ scale: 0.6 }, false],
    [{ width: 801 }, false],
    [{ height: 1 }, false],
  ])('%o changed: %s', (change, want) => {
    expect(sameView(view, { ...view, ...change })).toBe(want);
  });
});

// A graph of `count` straight edges on screen, one of them labelled large enough to read and
// one a loop (never drawn), 2,000 nodes drawn as plain discs but one hovered (every tenth, from
// the fourth, navy ringed in red), and canvases that record what is stroked and filled on them.
// Each pixel read back (the layer's turning a part into pixels) takes 10 ms of the clock.
function layerOver(count: number, drawing = true, type = 'self_person') {
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const graphEdges: GraphEdge[] = [];
  for (let i = 0; i < count; i++) {
    const from = `n${i % 300}`;
    graphEdges.push(
      i === 2
        ? { id: `e${i}`, source: from, target: `n${(i % 300) + 5}`, type: 'relationship', label: '同事' }
        : { id: `e${i}`, source: from, target: i === 1 ? from : `n${(i % 300) + 5}`, type },
    );
  }
  const nodes: Record<string, unknown> = {};
  const nodeIndices: string[] = [];
  for (let i = 0; i < 2000; i++) {
    const id = `n${i}`;
    const [fill, ring] = i % 10 === 3 ? ['navy', 'red'] : ['blue', 'white'];
    nodes[id] = {
      x: i % 300,
      y: 10,
      hover: i === 7,
      isSelected: () => false,
      options: {
        size: 4,
        shape: 'dot',
        font: { size: 1 },
        color: { background: fill, border: ring },
        opacity: 1,
        borderWidth: 1,
        shadow: { enabled: false },
      },
      shape: { boundingBox: {} },
      getFormattingValues: () => ({ color: fill, borderColor: ring, borderWidth: 1, shadow: false }),
    };
    nodeIndices.push(id);
  }
  const events: string[] = [];
  const lines = edgeLines(nodeIndices, graphEdges);
  const body = {
    nodes,
    nodeIndices,
    view: { scale: 1, translation: { x: 0, y: 0 } },
    emitter: { emit: (e: string) => events.push(e) },
  };
  const built = {
    network: { body, canvas: { pixelRatio: 1 }, DOMtoCanvas: (at: { x: number; y: number }) => at },
    container: { clientWidth: 400, clientHeight: 300 },
    drawn: null,
    dark: false,
    destroyed: false,
    byId: new Map(),
    leftOut: null,
    lines,
    loading: false,
  } as unknown as Built;
  const canvases: {
    lines: number;
    discs: number;
    made: number;
    contexts: number;
    reads: number[];
    paints: string[];
  }[] = [];
  const newCanvas = () => {
    const record = {
      lines: 0,
      discs: 0,
      made: canvases.length,
      contexts: 0,
      reads: [] as number[],
      paints: [] as string[],
    };
    canvases.push(record);
    let arcs = 0;
    const ctx = {
      fillStyle: '',
      strokeStyle: '',
      setTransform: () => undefined,
      clearRect: () => {
        record.lines = 0;
        record.discs = 0;
        record.paints = [];
      },
      arc: () => {
        arcs += 1;
      },
      // Discs filled, and each look's fills and rings in the order painted (one entry a run).
      fill: () => {
        record.discs += arcs;
        paint(`fill ${ctx.fillStyle}`);
      },
      scale: () => undefined,
      setLineDash: () => undefined,
      beginPath: () => {
        arcs = 0;
      },
      moveTo: () => undefined,
      lineTo: () => {
        record.lines += 1;
      },
      stroke: () => {
        if (arcs > 0) paint(`ring ${ctx.strokeStyle}`);
      },
      getImageData: () => {
        record.reads.push(record.lines);
        clock += 10;
      },
    };
    const paint = (what: string) => {
      if (record.paints[record.paints.length - 1] !== what) record.paints.push(what);
    };
    const getContext = () => {
      record.contexts += 1;
      return drawing ? ctx : null;
    };
    return { width: 0, height: 0, getContext, record } as unknown as HTMLCanvasElement;
  };
  return { layer: edgeLayer(built, newCanvas), canvases, events, body, lines, built };
}

const VIEW: LayerView = { x: 0, y: 0, scale: 1, width: 400, height: 300 };

describe('edgeLayer', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    [LAYER_EDGES - 1, LAYER_EDGES - 1, false, false],
    [LAYER_EDGES, 0, false, true],
    // a large graph's nodes, handed over before its edges
    [0, LAYER_EDGES, false, true],
    // still being handed over: its first nodes are drawn at once, without a layer
    [LAYER_EDGES, LAYER_EDGES, true, false],
  ])('is wanted for %s edges and %s nodes (handing over: %s): %s', (edges, nodes, loading, want) => {
    const { layer, body, lines, built } = layerOver(0);
    lines.count = edges;
    body.nodeIndices.length = nodes;
    built.loading = loading;
    expect(layer.wanted()).toBe(want);
  });

  it('strokes every edge once over several tasks, and is shown once when complete', () => {
    const { layer, canvases } = layerOver(5000);
    const done = vi.fn();
    layer.build(VIEW, done);
    // The first task strokes a part only, and nothing is ready to show.
    vi.advanceTimersToNextTimer();
    vi.advanceTimersToNextTimer();
    expect(canvases[0].lines).toBeGreaterThan(0);
    expect(canvases[0].lines).toBeLessThan(5000);
    expect(layer.readyFor(VIEW)).toBe(false);
    let tasks = 1;
    while (!done.mock.calls.length && tasks < 100) {
      vi.advanceTimersToNextTimer();
      tasks += 1;
    }
    expect(tasks).toBeGreaterThan(3);
    expect(done).toHaveBeenCalledTimes(1);
    // Straight edges only, the loop left out; the readable label is left to the drawing. Then
    // the discs, but the hovered node's, which the drawing leaves to the network.
    expect(canvases[0].lines).toBe(4999);
    expect(canvases[0].discs).toBe(1999);
    // Stacked as one drawing stacks them, though filled over several tasks: each look's
    // discs and then its rings, in the order the looks were met.
    expect(canvases[0].paints).toEqual(['fill blue', 'ring white', 'fill navy', 'ring red']);
    expect(layer.readyFor(VIEW)).toBe(true);
    expect(layer.readyFor({ ...VIEW, x: 1 })).toBe(false);
    expect(layer.lastMs()).toBeGreaterThan(0);
    const screen = { save: vi.fn(), setTransform: vi.fn(), drawImage: vi.fn(), restore: vi.fn() };
    const rest = layer.take(screen as unknown as CanvasRenderingContext2D);
    expect(screen.drawImage).toHaveBeenCalledTimes(1);
    expect(rest?.labelled).toEqual([2]);
    expect(rest?.count).toBe(4999);
    expect(rest?.nodes?.hovered).toHaveLength(1);
    expect(rest?.nodes?.own).toHaveLength(0);
    // Shown once: the next drawing asks for a new layer.
    expect(layer.readyFor(VIEW)).toBe(false);
    expect(layer.take(screen as unknown as CanvasRenderingContext2D)).toBeNull();
  });

  it.each([
    // thin solid lines, stroked as one path
    ['self_person', 500, 525],
    // dashed lines, each stroked on its own: a part of as many would be a long task
    ['person_tag', 40, 70],
  ])('measures its first part of %s edges by what they cost: %s to %s edges', (type, least, most) => {
    const { layer, canvases } = layerOver(5000, true, type);
    layer.build(VIEW, vi.fn());
    vi.runAllTimers();
    expect(canvases[0].reads[0]).toBeGreaterThanOrEqual(least);
    expect(canvases[0].reads[0]).toBeLessThanOrEqual(most);
  });

  it.each([
    // the graph changed in the same view: this layer is finished, and another asked for after it
    [VIEW, ['first'], ['_requestRedraw']],
    // the view moved on: this layer is dropped for one in the new view
    [{ ...VIEW, x: 30 }, ['second'], []],
  ])('asked again for %o while stroking', (second, wantDone, wantEvents) => {
    const { layer, events } = layerOver(5000);
    const finished: string[] = [];
    layer.build(VIEW, () => finished.push('first'));
    layer.build(second, () => finished.push('second'));
    vi.runAllTimers();
    expect(finished).toEqual(wantDone);
    expect(events).toEqual(wantEvents);
  });

  it('holds the nodes only while a graph of many edges is laid out, and is not shown after', () => {
    const { layer, canvases, built } = layerOver(EDGES_AFTER_LAYOUT);
    built.layingOut = true;
    const done = vi.fn();
    layer.build(VIEW, done);
    vi.runAllTimers();
    expect(done).toHaveBeenCalledTimes(1);
    expect(canvases[0].lines).toBe(0);
    expect(canvases[0].discs).toBe(1999);
    expect(layer.readyFor(VIEW)).toBe(true);
    // The laid-out graph is drawn with its edges, on a layer of its own.
    built.layingOut = false;
    expect(layer.readyFor(VIEW)).toBe(false);
    layer.build(VIEW, done);
    vi.runAllTimers();
    expect(done).toHaveBeenCalledTimes(2);
    expect(canvases[1].lines).toBe(EDGES_AFTER_LAYOUT - 1);
  });

  it('stops stroking when the view moves', () => {
    const { layer } = layerOver(5000);
    const done = vi.fn();
    layer.build(VIEW, done);
    layer.cancel();
    vi.runAllTimers();
    expect(done).not.toHaveBeenCalled();
    expect(layer.readyFor(VIEW)).toBe(false);
  });

  it('leaves the drawing to the network where a canvas gives no context', () => {
    const { layer, lines } = layerOver(10, false);
    lines.count = LAYER_EDGES;
    const done = vi.fn();
    layer.build(VIEW, done);
    vi.runAllTimers();
    expect(done).toHaveBeenCalledTimes(1);
    expect(layer.wanted()).toBe(false);
  });

  // The drawing that asks for a layer only starts it: the canvas's first use and the first
  // part each come in a task of their own.
  it.each([
    [0, { contexts: 0, reads: 0 }],
    [1, { contexts: 1, reads: 0 }],
    // a task's parts: three of 10 ms each within its 24 ms
    [2, { contexts: 1, reads: 3 }],
  ])('after %s tasks of a new layer: %o', (tasks, want) => {
    const { layer, canvases } = layerOver(5000);
    const done = vi.fn();
    layer.build(VIEW, done);
    for (let i = 0; i < tasks; i++) vi.advanceTimersToNextTimer();
    expect({ contexts: canvases[0].contexts, reads: canvases[0].reads.length }).toEqual(want);
    expect(done).not.toHaveBeenCalled();
  });
});
