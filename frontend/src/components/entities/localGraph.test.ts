import { describe, expect, it } from 'vitest';
import { layoutLocalGraph, LOCAL_GRAPH_MAX_OTHERS, LOCAL_GRAPH_RING, type LocalGraphNode } from './localGraph';

const node = (id: string, type = 'person', label = id): LocalGraphNode => ({ id, type, label });
const many = (count: number, type = 'person') => Array.from({ length: count }, (_, i) => node(`${type}-${i}`, type));

describe('layoutLocalGraph', () => {
  const cases: { name: string; nodes: LocalGraphNode[]; centre: string | null; ring: number }[] = [
    { name: 'no graph', nodes: [], centre: null, ring: 0 },
    { name: 'the project alone', nodes: [node('project-a', 'project')], centre: 'project-a', ring: 0 },
    {
      name: 'project and twelve others: ten on the ring',
      nodes: [node('project-a', 'project'), ...many(12)],
      centre: 'project-a',
      ring: 10,
    },
    // The project listed after the first eleven nodes is still drawn, in the middle.
    {
      name: 'project listed fifteenth',
      nodes: [...many(14), node('project-z', 'project')],
      centre: 'project-z',
      ring: 10,
    },
    { name: 'no project node: the first node', nodes: [node('tag-1', 'tag'), ...many(3)], centre: 'tag-1', ring: 3 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const layout = layoutLocalGraph({ nodes: c.nodes, edges: [] });
      if (c.centre === null) {
        expect(layout).toBeNull();
        return;
      }
      expect(layout).not.toBeNull();
      const centre = layout!.nodes.filter((n) => n.centre);
      expect(centre.map((n) => [n.node.id, n.x, n.y])).toEqual([[c.centre, 180, 115]]);
      const ring = layout!.nodes.filter((n) => !n.centre);
      expect(ring).toHaveLength(c.ring);
      for (const n of ring) expect(Math.hypot(n.x - 180, n.y - 115)).toBeCloseTo(LOCAL_GRAPH_RING, 1);
    });
  }

  it('places the first ring node at the top and goes clockwise', () => {
    const layout = layoutLocalGraph({ nodes: [node('project-a', 'project'), ...many(4)] })!;
    const ring = layout.nodes.filter((n) => !n.centre).map((n) => [n.x, n.y]);
    expect(ring).toEqual([
      [180, 27],
      [268, 115],
      [180, 203],
      [92, 115],
    ]);
  });

  it('never lets two circles overlap, up to the limit, nor leave the picture', () => {
    for (let count = 1; count <= LOCAL_GRAPH_MAX_OTHERS + 2; count += 1) {
      for (const type of ['person', 'organization', 'tag']) {
        const placed = layoutLocalGraph({ nodes: [node('project-a', 'project'), ...many(count, type)] })!.nodes;
        for (let i = 0; i < placed.length; i += 1) {
          const a = placed[i];
          expect(a.x - a.radius).toBeGreaterThanOrEqual(0);
          expect(a.y - a.radius).toBeGreaterThanOrEqual(0);
          expect(a.x + a.radius).toBeLessThanOrEqual(360);
          expect(a.y + a.radius).toBeLessThanOrEqual(230);
          for (let j = i + 1; j < placed.length; j += 1) {
            const b = placed[j];
            expect(Math.hypot(a.x - b.x, a.y - b.y), `${count} ${type}: ${i}/${j}`).toBeGreaterThan(
              a.radius + b.radius,
            );
          }
        }
      }
    }
  });

  it('sizes, fills and labels nodes by type', () => {
    const layout = layoutLocalGraph({
      nodes: [
        node('project-a', 'project', '一个很长很长的项目名称'),
        node('person-1', 'person'),
        node('organization-1', 'organization'),
        { id: 'tag-1', type: 'tag', label: 't', color: '#ff0000' },
        { id: 'tag-2', type: 'tag', label: 'u', color: '' },
      ],
    })!;
    expect(layout.nodes.map((n) => [n.radius, n.fill, n.label])).toEqual([
      [18, '#8b5cf6', '一个很长很长的项'],
      [13, '#3b82f6', 'person-1'.slice(0, 8)],
      [13, '#10b981', 'organiza'],
      [9, '#ff0000', 't'],
      [9, '#64748b', 'u'],
    ]);
  });

  it('draws only the edges whose two ends are placed; a member listed twice stays drawable', () => {
    const nodes = [node('project-a', 'project'), node('person-1'), node('person-1'), ...many(12, 'tag')];
    const edges = [
      { source: 'project-a', target: 'person-1' },
      { source: 'project-a', target: 'person-1' },
      { source: 'project-a', target: 'tag-11' },
      { source: 'project-a', target: 'missing' },
    ];
    const layout = layoutLocalGraph({ nodes, edges })!;
    expect(layout.nodes).toHaveLength(11);
    expect(new Set(layout.nodes.map((n) => n.key)).size).toBe(11);
    expect(layout.edges).toHaveLength(2);
  });
});
