import { describe, expect, it, vi } from 'vitest';
import type { Built, DrawnNode, NetworkInternals } from './graphCanvasBuilt';
import { addUndrawn, drawNodesInBatches, strokeEdgesByLook } from './graphCanvasDrawing';
import { edgeLines } from './graphEdgeLines';
import type { GraphEdge } from './graphModel';

interface NodeLooks {
  id: string;
  x: number;
  y: number;
  size?: number;
  shape?: string;
  font?: number;
  background?: string;
  border?: string;
  opacity?: number;
  shadow?: boolean;
  hover?: boolean;
  selected?: boolean;
}

// A node as the network holds it: its own drawing is recorded, and its formatting values
// are those the network would read from its options.
function drawnNode(node: NodeLooks, drawnByNetwork: string[]): DrawnNode {
  const options = {
    size: node.size ?? 10,
    shape: node.shape ?? 'dot',
    font: { size: node.font ?? 12 },
    color: { background: node.background ?? '#3b82f6', border: node.border ?? '#ffffff' },
    opacity: node.opacity ?? 1,
    borderWidth: 1.5,
    shadow: { enabled: node.shadow ?? false },
  };
  return {
    x: node.x,
    y: node.y,
    hover: node.hover ?? false,
    isSelected: () => node.selected ?? false,
    options,
    shape: { left: 0, top: 0, boundingBox: { left: 0, top: 0, right: 0, bottom: 0 } },
    getFormattingValues: () => ({
      color: options.opacity === 1 ? options.color.background : `faded ${options.color.background}`,
      borderColor: options.color.border,
      borderWidth: options.borderWidth,
      shadow: options.shadow.enabled,
    }),
    isBoundingBoxOverlappingWith: () => true,
    updateBoundingBox: () => undefined,
    draw: () => {
      drawnByNetwork.push(node.id);
      return {};
    },
  };
}

// A canvas that records the discs of each fill and the order of the draws.
function recordingContext() {
  const fills: { style: string; discs: number }[] = [];
  let discs = 0;
  const ctx = {
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 0,
    beginPath: () => {
      discs = 0;
    },
    moveTo: () => undefined,
    arc: () => {
      discs += 1;
    },
    fill: () => fills.push({ style: ctx.fillStyle, discs }),
    stroke: () => undefined,
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, fills };
}

// A network at the given scale over a 400 × 300 screen whose canvas origin is at the
// screen's top left.
function networkWith(looks: NodeLooks[], scale: number) {
  const drawnByNetwork: string[] = [];
  const nodes = Object.fromEntries(looks.map((node) => [node.id, drawnNode(node, drawnByNetwork)]));
  const ownDraw = vi.fn(() => ({ drawExternalLabels: () => undefined }));
  const internals = {
    body: { nodes, nodeIndices: looks.map((node) => node.id), view: { scale, translation: { x: 0, y: 0 } } },
    renderer: { _drawNodes: ownDraw, _resizeNodes: vi.fn() },
    DOMtoCanvas: ({ x, y }: { x: number; y: number }) => ({ x: x / scale, y: y / scale }),
  };
  const built = {
    network: internals,
    container: { clientWidth: 400, clientHeight: 300 },
    // The owner's node, by id, as the built graph keys its records.
    byId: new Map([['owner', { type: 'self' }]]),
  } as unknown as Built;
  drawNodesInBatches(built);
  return { internals: internals as unknown as NetworkInternals, nodes, drawnByNetwork, ownDraw };
}

describe('drawNodesInBatches', () => {
  it('fills the plain discs on screen one path per look, and leaves the rest to the network above them', () => {
    const { internals, nodes, drawnByNetwork } = networkWith(
      [
        { id: 'a', x: 10, y: 10 },
        { id: 'b', x: 50, y: 50 },
        { id: 'faded', x: 60, y: 60, opacity: 0.18 },
        { id: 'green', x: 70, y: 70, background: '#10b981' },
        { id: 'far', x: 5000, y: 5000 },
        { id: 'readable', x: 80, y: 80, font: 40 },
        { id: 'shadowed', x: 90, y: 90, shadow: true },
        { id: 'picture', x: 100, y: 100, shape: 'circularImage', size: 40 },
        { id: 'tiny picture', x: 110, y: 110, shape: 'circularImage', size: 4 },
        { id: 'hovered', x: 120, y: 120, hover: true },
        { id: 'chosen', x: 130, y: 130, selected: true },
        { id: 'owner', x: 140, y: 140 },
      ],
      0.5,
    );
    const { ctx, fills } = recordingContext();
    internals.renderer._drawNodes(ctx);
    expect(fills).toEqual([
      { style: '#3b82f6', discs: 3 },
      { style: 'faded #3b82f6', discs: 1 },
      { style: '#10b981', discs: 1 },
    ]);
    // Readable labels, shadows, pictures large enough to see and the owner (never a disc, so
    // that no disc covers it) are the network's, and the selected and hovered nodes come
    // last, as the network orders them.
    expect(drawnByNetwork).toEqual(['readable', 'shadowed', 'picture', 'owner', 'chosen', 'hovered']);
    // A disc drawn here, on screen or not, is where pointing at it finds it.
    for (const id of ['a', 'far']) {
      const { x, y, shape } = nodes[id];
      expect(shape).toMatchObject({ left: x - 10, top: y - 10, width: 20, height: 20 });
      expect(shape.boundingBox).toEqual({ left: x - 10, top: y - 10, right: x + 10, bottom: y + 10 });
    }
  });

  it('fits the view to the discs, measuring no label', () => {
    const { internals, nodes } = networkWith(
      [
        { id: 'a', x: 10, y: 10 },
        { id: 'far', x: 5000, y: -300, size: 30, font: 40 },
      ],
      0.5,
    );
    internals.renderer._resizeNodes();
    expect(nodes.far.shape.boundingBox).toEqual({ left: 4970, top: -330, right: 5030, bottom: -270 });
    expect(nodes.a.shape.boundingBox).toEqual({ left: 0, top: 0, right: 20, bottom: 20 });
  });

  it('leaves a drawing that must show every node (the network measuring its nodes) to the network', () => {
    const { internals, drawnByNetwork, ownDraw } = networkWith([{ id: 'a', x: 10, y: 10 }], 0.5);
    const { ctx, fills } = recordingContext();
    internals.renderer._drawNodes(ctx, true);
    expect(ownDraw).toHaveBeenCalledWith(ctx, true);
    expect(fills).toEqual([]);
    expect(drawnByNetwork).toEqual([]);
  });
});

describe('addUndrawn', () => {
  function network(allowRedraw: boolean) {
    const events: string[] = [];
    const emitter = { emit: (event: string) => events.push(event) };
    const built = { network: { body: { emitter }, renderer: { allowRedraw } } } as unknown as Built;
    return { built, events, emitter };
  }

  it.each([
    // announced: the network goes over its items once, and one drawing is asked for
    [true, ['_blockRedraw', 'part', '_dataChanged', 'other', '_allowRedraw', '_requestRedraw']],
    // not announced: the pass waits for a later part
    [false, ['_blockRedraw', 'part', 'other', '_allowRedraw', '_requestRedraw']],
  ])('holds the drawing while a part is added (announce %s)', (announce, expected) => {
    const { built, events, emitter } = network(true);
    addUndrawn(
      built,
      () => {
        events.push('part');
        emitter.emit('_dataChanged');
        emitter.emit('other');
      },
      announce,
    );
    expect(events).toEqual(expected);
    // The network's own emitter is back in place.
    emitter.emit('_dataChanged');
    expect(events[events.length - 1]).toBe('_dataChanged');
  });

  it('leaves drawing held when it was held already', () => {
    const { built, events, emitter } = network(false);
    addUndrawn(built, () => emitter.emit('_dataChanged'));
    expect(events).toEqual(['_dataChanged']);
  });
});

describe('strokeEdgesByLook', () => {
  it.each<[GraphEdge['type'], number, number, number]>([
    // thin and solid on screen: one path for the look
    ['self_person', 0.5, 1, 0],
    // dashed: the canvas is quicker with the lines one by one
    ['person_tag', 0.5, 3, 0],
    // labels too small to read are left out, readable ones written
    ['relationship', 0.5, 1, 0],
    ['relationship', 1, 1, 3],
  ])(
    'strokes three %s edges on screen at scale %s in %s strokes and writes %s labels',
    (type, scale, wantStrokes, wantLabels) => {
      const nodes: Record<string, { x: number; y: number }> = {};
      const edges: GraphEdge[] = [];
      for (const x of [10, 50, 90, 9000]) {
        nodes[`a${x}`] = { x, y: 10 };
        nodes[`b${x}`] = { x: x + 20, y: 40 };
        edges.push({ id: `e${x}`, source: `a${x}`, target: `b${x}`, type, label: '同事' });
      }
      const internals = {
        body: { nodes, nodeIndices: Object.keys(nodes), view: { scale, translation: { x: 0, y: 0 } } },
        renderer: { _drawEdges: () => undefined },
        DOMtoCanvas: ({ x, y }: { x: number; y: number }) => ({ x: x / scale, y: y / scale }),
      };
      const built = {
        network: internals,
        container: { clientWidth: 400, clientHeight: 300 },
        lines: edgeLines(Object.keys(nodes), edges),
        drawn: null,
        dark: false,
        leftOut: null,
      } as unknown as Built;
      strokeEdgesByLook(built);
      let segments = 0;
      let strokes = 0;
      const labels: string[] = [];
      const ctx = {
        setLineDash: () => undefined,
        beginPath: () => undefined,
        moveTo: () => {
          segments += 1;
        },
        lineTo: () => undefined,
        stroke: () => {
          strokes += 1;
        },
        save: () => undefined,
        restore: () => undefined,
        strokeText: () => undefined,
        fillText: (text: string) => labels.push(text),
      } as unknown as CanvasRenderingContext2D;
      (internals as unknown as NetworkInternals).renderer._drawEdges(ctx);
      expect({ segments, strokes }).toEqual({ segments: 3, strokes: wantStrokes });
      expect(labels).toHaveLength(wantLabels);
    },
  );
});
