import { describe, expect, it } from 'vitest';
import {
  drawnEmphasis,
  emphasizeDrawnEdge,
  emphasizeDrawnNode,
  nodeLooksAt,
  type DrawnLabel,
  type EmphasizedEdge,
  type EmphasizedNode,
} from './graphCanvasEmphasis';
import { edgeLookStyle, graphIncidence, labelShown, nodeEmphasis, type GraphEdge, type NodeLook } from './graphModel';

// Me, Ann and Bob; Ann knows Bob; I know Ann. Cid stands alone.
const EDGES: GraphEdge[] = [
  { id: 'me-ann', source: 'me', target: 'ann', type: 'self_person' },
  { id: 'ann-bob', source: 'ann', target: 'bob', type: 'relationship', label: '同事', strength: 3 },
];
const INCIDENCE = graphIncidence(['me', 'ann', 'bob', 'cid'], EDGES);
const EDGE_BY_ID = new Map(EDGES.map((edge) => [edge.id, edge]));

const label = (color: string, size: number): DrawnLabel => ({
  fontOptions: { color, size, bold: { color, size }, ital: {} },
  labelDirty: false,
});

// A node and an edge as the network holds them, in their plain look (as the data sets give it).
function plainNode(id: string): EmphasizedNode {
  const { opacity, font } = nodeEmphasis('plain', 'overview', false, id === 'me');
  return { id, options: { opacity, font: { ...font } }, labelModule: label(font.color, font.size) };
}

function plainEdge(edge: GraphEdge): EmphasizedEdge {
  const style = edgeLookStyle(edge, 'plain');
  return {
    id: edge.id,
    fromId: edge.source,
    toId: edge.target,
    options: {
      width: style.width,
      color: { color: style.color.color, opacity: style.color.opacity },
      font: { color: style.font.color, size: style.font.size },
    },
    labelModule: label(style.font.color, style.font.size),
  };
}

describe('emphasis drawn from the active node', () => {
  it.each<[string | null, Record<string, NodeLook>]>([
    [null, { me: 'plain', ann: 'plain', bob: 'plain', cid: 'plain' }],
    ['ann', { me: 'in', ann: 'in', bob: 'in', cid: 'out' }],
    ['cid', { me: 'out', ann: 'out', bob: 'out', cid: 'in' }],
  ])('gives each node the look of its place around %s, at the scale drawn', (active, want) => {
    const scale = 0.3;
    const emphasis = drawnEmphasis(INCIDENCE, EDGE_BY_ID, active, 'overview', false);
    const looks = nodeLooksAt(emphasis, scale);
    for (const [id, look] of Object.entries(want)) {
      const node = plainNode(id);
      emphasizeDrawnNode(node, looks, emphasis, id === 'me');
      const { opacity, font } = nodeEmphasis(look, 'overview', false, id === 'me', scale);
      expect(node.options).toEqual({ opacity, font });
      expect(node.labelModule.fontOptions).toMatchObject({ ...font, bold: font, ital: {} });
      // A label is measured again only when its look changed; the neighbourhood's can be read.
      expect(node.labelModule.labelDirty).toBe(look !== 'plain');
      if (look === 'in') expect(labelShown(node.options.font.size, scale)).toBe(true);
    }
  });

  it.each<[string, NodeLook]>([
    ['ann', 'in'],
    ['cid', 'out'],
  ])('keeps the measure of a label drawn before when only its colour changes (around %s: %s)', (active, look) => {
    const scale = 0.3;
    const emphasis = drawnEmphasis(INCIDENCE, EDGE_BY_ID, active, 'overview', false);
    const node = plainNode('bob');
    const before = node.labelModule.fontOptions.color;
    node.labelModule.lines = [{ blocks: [{ color: before }, { color: before }] }, {}];
    emphasizeDrawnNode(node, nodeLooksAt(emphasis, scale), emphasis, false);
    const { font } = nodeEmphasis(look, 'overview', false, false, scale);
    const plain = nodeEmphasis('plain', 'overview', false, false, scale).font;
    expect(font.color).not.toBe(before);
    // A new size is measured again; a new colour alone is written into the measured blocks.
    expect(node.labelModule.labelDirty).toBe(font.size !== plain.size);
    const colours = node.labelModule.lines[0].blocks?.map((block) => block.color);
    expect(colours).toEqual(font.size !== plain.size ? [before, before] : [font.color, font.color]);
  });

  it('gives each edge its look around the active node, and leaves an edge that has it alone', () => {
    const scale = 0.3;
    const emphasis = drawnEmphasis(INCIDENCE, EDGE_BY_ID, 'me', 'overview', false);
    const [touching, away] = EDGES.map(plainEdge);
    emphasizeDrawnEdge(touching, emphasis, scale);
    emphasizeDrawnEdge(away, emphasis, scale);
    const inside = edgeLookStyle(EDGES[0], 'in', false, scale);
    const outside = edgeLookStyle(EDGES[1], 'out', false, scale);
    expect(touching.options).toEqual({
      width: inside.width,
      color: { color: inside.color.color, opacity: inside.color.opacity },
      font: { color: inside.font.color, size: inside.font.size },
    });
    expect(away.options).toEqual({
      width: outside.width,
      color: { color: outside.color.color, opacity: outside.color.opacity },
      font: { color: outside.font.color, size: outside.font.size },
    });
    expect(away.labelModule.labelDirty).toBe(true);

    // Drawn again with the same emphasis: nothing to write, nothing to measure.
    away.labelModule.labelDirty = false;
    emphasizeDrawnEdge(away, drawnEmphasis(INCIDENCE, EDGE_BY_ID, 'me', 'overview', false, emphasis), scale);
    expect(away.labelModule.labelDirty).toBe(false);

    // No active node: back to the plain look.
    emphasizeDrawnEdge(away, drawnEmphasis(INCIDENCE, EDGE_BY_ID, null, 'overview', false, emphasis), scale);
    expect(away.options).toEqual(plainEdge(EDGES[1]).options);
  });
});
