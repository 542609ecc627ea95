import { describe, expect, it } from 'vitest';
import { inTasks } from '../../lib/steps';
import {
  edgeLines,
  edgeLinesSteps,
  edgesOfNode,
  LINE_LOOKS,
  lineLook,
  lineLooks,
  linesIncidence,
  withOpacity,
} from './graphEdgeLines';
import { edgeLookStyle, graphIncidence, type GraphEdge } from './graphModel';

// Me, Ann, Bob and Cid; a tag and an organization. One edge names a node not drawn.
const EDGES: GraphEdge[] = [
  { id: 'me-ann', source: 'me', target: 'ann', type: 'self_person' },
  { id: 'ann-bob', source: 'ann', target: 'bob', type: 'relationship', label: '同事', strength: 3 },
  { id: 'bob-cid', source: 'bob', target: 'cid', type: 'relationship', relation_type: '朋友', strength: 3 },
  { id: 'ann-cid', source: 'ann', target: 'cid', type: 'relationship', relation_type: '邻居' },
  { id: 'ann-tag', source: 'ann', target: 'tag', type: 'person_tag' },
  { id: 'bob-org', source: 'bob', target: 'org', type: 'person_organization' },
  { id: 'bob-gone', source: 'bob', target: 'gone', type: 'person_tag' },
];
const NODES = ['me', 'ann', 'bob', 'cid', 'tag', 'org'];

describe('edgeLines', () => {
  const lines = edgeLines(NODES, EDGES);

  it('keeps the edges among the nodes, by the indexes of their ends, with their texts', () => {
    expect(lines.count).toBe(6);
    expect([...lines.from.subarray(0, lines.count)]).toEqual([0, 1, 2, 1, 1, 2]);
    expect([...lines.to.subarray(0, lines.count)]).toEqual([1, 2, 3, 3, 4, 5]);
    expect(lines.labels).toEqual([undefined, '同事', '朋友', '邻居', undefined, undefined]);
  });

  it('gives edges that look alike one kind: a relationship by its strength, a tag edge, the rest', () => {
    const kindOf = (index: number) => lines.kinds[lines.kind[index]].id;
    expect([0, 1, 2, 3, 4, 5].map(kindOf)).toEqual(['me-ann', 'ann-bob', 'ann-bob', 'ann-cid', 'ann-tag', 'me-ann']);
  });

  it.each([
    ['me', [0]],
    ['ann', [0, 1, 3, 4]],
    ['bob', [1, 2, 5]],
    ['org', [5]],
  ])("lists %s's edges", (id, want) => {
    expect([...edgesOfNode(lines, NODES.indexOf(id))]).toEqual(want);
  });

  it("reads each node's edges as the graph's incidence has them", () => {
    const shown = EDGES.slice(0, 6);
    const incidence = linesIncidence(edgeLines(NODES, shown), shown);
    const whole = graphIncidence(NODES, shown);
    for (const id of [...NODES, 'gone']) expect(incidence.edgesOf.get(id)).toEqual(whole.edgesOf.get(id));
  });

  it('draws each kind in each look as the edge style says, no thinner than 0.3 pixels on screen', () => {
    for (const scale of [1, 0.5, 0.01]) {
      const table = lineLooks(lines, false, scale);
      lines.kinds.forEach((edge, kind) => {
        LINE_LOOKS.forEach((look, place) => {
          const style = edgeLookStyle(edge, look, false, scale);
          expect(table[kind * 3 + place]).toEqual({
            color: style.color.color,
            width: Math.max(style.width, 0.3 / scale),
            dashed: style.dashes,
            font: {
              color: style.font.color,
              size: style.font.size,
              strokeWidth: style.font.strokeWidth,
              strokeColor: style.font.strokeColor,
            },
          });
        });
      });
    }
  });

  it.each([
    [0, 1, -1, 'plain'],
    [0, 1, 1, 'in'],
    [0, 1, 0, 'in'],
    [0, 1, 2, 'out'],
  ])('an edge from %s to %s with active node %s looks %s', (a, b, active, want) => {
    expect(LINE_LOOKS[lineLook(a, b, active)]).toBe(want);
  });
});

describe('edgeLinesSteps', () => {
  // More nodes and edges than a step goes through; every seventh edge names a node not drawn.
  const ids = Array.from({ length: 12_000 }, (_, i) => `n${i}`);
  const edges: GraphEdge[] = Array.from({ length: 30_000 }, (_, i) => ({
    id: `e${i}`,
    source: `n${i % 12_000}`,
    target: i % 7 === 3 ? 'gone' : `n${(i * 13 + 5) % 12_000}`,
    type: 'relationship',
  }));

  it("gives the page's thread back between steps and leaves no edge out", async () => {
    let yields = 0;
    const steps = edgeLinesSteps(ids, edges);
    const counted = (function* () {
      for (;;) {
        const step = steps.next();
        if (step.done) return step.value;
        yields += 1;
        yield;
      }
    })();
    const lines = await inTasks(counted, 0);
    expect(yields).toBeGreaterThanOrEqual(6);
    const kept = edges.flatMap((edge, at) => (edge.target === 'gone' ? [] : [at]));
    expect(lines.count).toBe(kept.length);
    expect([...lines.edgeAt.subarray(0, lines.count)]).toEqual(kept);
    expect([...lines.to.subarray(0, lines.count)]).toEqual(kept.map((at) => Number(edges[at].target.slice(1))));
    // every edge is listed under each of its ends
    expect(lines.list.length).toBe(2 * kept.length - kept.filter((at) => edges[at].source === edges[at].target).length);
    for (const n of [0, 5, 11_999]) {
      const mine = kept.flatMap((at, e) => (edges[at].source === ids[n] || edges[at].target === ids[n] ? [e] : []));
      expect([...edgesOfNode(lines, n)]).toEqual(mine);
    }
  });
});

describe('withOpacity', () => {
  it.each([
    ['rgba(1, 2, 3, 0.5)', 0.2, 'rgba(1, 2, 3, 0.5)'],
    ['rgb(1, 2, 3)', 0.2, 'rgba(1,2,3,0.2)'],
    ['#0a0b0c', 0.4, 'rgba(10,11,12,0.4)'],
    ['blue', 0.4, 'blue'],
  ])('%s at %s: %s', (color, opacity, want) => {
    expect(withOpacity(color, opacity)).toBe(want);
  });
});
