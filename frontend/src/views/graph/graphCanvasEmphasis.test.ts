import { describe, expect, it } from 'vitest';
import {
  drawnEmphasis,
  emphasizeDrawnNode,
  nodeLooksAt,
  type DrawnLabel,
  type EmphasizedNode,
} from './graphCanvasEmphasis';
import { graphIncidence, labelShown, nodeEmphasis, type GraphEdge, type NodeLook } from './graphModel';

// Me, Ann and Bob; Ann knows Bob; I know Ann. Cid stands alone.
const EDGES: GraphEdge[] = [
  { id: 'me-ann', source: 'me', target: 'ann', type: 'self_person' },
  { id: 'ann-bob', source: 'ann', target: 'bob', type: 'relationship', label: '同事', strength: 3 },
];
const INCIDENCE = graphIncidence(['me', 'ann', 'bob', 'cid'], EDGES);

const label = (color: string, size: number): DrawnLabel => ({
  fontOptions: { color, size, bold: { color, size }, ital: {} },
  labelDirty: false,
});

// A node as the network holds it, in its plain look (as the data set gives it).
function plainNode(id: string): EmphasizedNode {
  const { opacity, font } = nodeEmphasis('plain', 'overview', false, id === 'me');
  return { id, options: { opacity, font: { ...font } }, labelModule: label(font.color, font.size) };
}

describe('emphasis drawn from the active node', () => {
  it.each<[string | null, Record<string, NodeLook>]>([
    [null, { me: 'plain', ann: 'plain', bob: 'plain', cid: 'plain' }],
    ['ann', { me: 'in', ann: 'in', bob: 'in', cid: 'out' }],
    ['cid', { me: 'out', ann: 'out', bob: 'out', cid: 'in' }],
  ])('gives each node the look of its place around %s, at the scale drawn', (active, want) => {
    const scale = 0.3;
    const emphasis = drawnEmphasis(INCIDENCE, active, 'overview', false);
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
    const emphasis = drawnEmphasis(INCIDENCE, active, 'overview', false);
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
});
