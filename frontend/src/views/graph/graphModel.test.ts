import { describe, expect, it } from 'vitest';
import { inTasks } from '../../lib/steps';
import {
  pictureMove,
  DEFAULT_GRAPH_FILTER,
  dimEdge,
  drawingOrder,
  edgeLookStyle,
  filterShowing,
  labelShown,
  labelSize,
  layoutModeFor,
  layoutPercent,
  partFor,
  progressShown,
  READABLE_LABEL_PX,
  ringOf,
  ringsShown,
  WORKER_LAYOUT_NODES,
  emphasisChanges,
  emphasizeNode,
  nodeEmphasis,
  filterGraph,
  findGraphNode,
  graphIncidence,
  graphNeighbourhood,
  graphNodeRadius,
  graphNodeSize,
  meetsArea,
  segmentMeetsArea,
  mostConnectedPart,
  searchGraphNodes,
  styleGraphEdge,
  styleGraphNode,
  type GraphEdge,
  type GraphEmphasis,
  type GraphFilter,
  type GraphNode,
  DRAWN_NODE_LIMIT,
  drawingAhead,
  drawnPart,
  filteredGraph,
  LARGE_GRAPH_NODES,
} from './graphModel';

const node = (id: string, type: string, extra: Partial<GraphNode> = {}): GraphNode => ({
  id,
  type,
  label: id,
  ref_id: 1,
  ...extra,
});
const edge = (id: string, source: string, target: string, type: string, extra: Partial<GraphEdge> = {}): GraphEdge => ({
  id,
  source,
  target,
  type,
  ...extra,
});

// Me; Ann (tag 7, starred, stale) works at Acme; Bob (no tags) works at Beta;
// Cid (tag 8) is joined to nothing but me; Ann and Bob know each other (strength 3),
// Ann and Cid (strength 5, "同事"); a project joins Bob.
const NODES: GraphNode[] = [
  node('me', 'self'),
  node('ann', 'person', { ref_id: 11, metadata: { tag_ids: [7], is_starred: true, is_stale_90d: true } }),
  node('bob', 'person', { ref_id: 12, metadata: { tag_ids: [] } }),
  node('cid', 'person', { ref_id: 13, metadata: { tag_ids: [8] } }),
  node('acme', 'organization', { ref_id: 21 }),
  node('beta', 'organization', { ref_id: 22 }),
  node('t7', 'tag', { ref_id: 7 }),
  node('t8', 'tag', { ref_id: 8 }),
  node('proj', 'project', { ref_id: 31 }),
];
const EDGES: GraphEdge[] = [
  edge('sp-ann', 'me', 'ann', 'self_person', { strength: 3 }),
  edge('sp-bob', 'me', 'bob', 'self_person', { strength: 3 }),
  edge('sp-cid', 'me', 'cid', 'self_person', { strength: 3 }),
  edge('r-ab', 'ann', 'bob', 'relationship', { strength: 3, relation_type: '朋友' }),
  edge('r-ac', 'ann', 'cid', 'relationship', { strength: 5, relation_type: '同事' }),
  edge('po-ann', 'ann', 'acme', 'person_organization'),
  edge('po-bob', 'bob', 'beta', 'person_organization'),
  edge('pt-ann', 'ann', 't7', 'person_tag'),
  edge('pt-cid', 'cid', 't8', 'person_tag'),
  edge('pp-bob', 'proj', 'bob', 'project_person'),
];

const withFilter = (change: Partial<GraphFilter>): GraphFilter => ({ ...DEFAULT_GRAPH_FILTER, ...change });
const ids = (items: { id: string }[]) => items.map((item) => item.id);

describe('filterGraph', () => {
  const cases: { name: string; filter: Partial<GraphFilter>; nodes: string[]; edges: string[] }[] = [
    {
      name: 'defaults hide the project and its edges',
      filter: {},
      nodes: ['me', 'ann', 'bob', 'cid', 'acme', 'beta', 't7', 't8'],
      edges: ['sp-ann', 'sp-bob', 'sp-cid', 'r-ab', 'r-ac', 'po-ann', 'po-bob', 'pt-ann', 'pt-cid'],
    },
    {
      name: 'projects and project edges on',
      filter: {
        visibleTypes: new Set([...DEFAULT_GRAPH_FILTER.visibleTypes, 'project']),
        visibleEdgeTypes: new Set([...DEFAULT_GRAPH_FILTER.visibleEdgeTypes, 'project_person']),
      },
      nodes: ['me', 'ann', 'bob', 'cid', 'acme', 'beta', 't7', 't8', 'proj'],
      edges: ['sp-ann', 'sp-bob', 'sp-cid', 'r-ab', 'r-ac', 'po-ann', 'po-bob', 'pt-ann', 'pt-cid', 'pp-bob'],
    },
    {
      name: 'persons hidden: their organizations and tags go with them',
      filter: { visibleTypes: new Set(['self', 'organization', 'tag']) },
      nodes: ['me'],
      edges: [],
    },
    {
      name: 'a tag hides an organization joined only to untagged persons; the self node stays',
      filter: { tagId: '7' },
      nodes: ['me', 'ann', 'acme', 't7'],
      edges: ['sp-ann', 'po-ann', 'pt-ann'],
    },
    {
      name: 'starred only',
      filter: { starredOnly: true },
      nodes: ['me', 'ann', 'acme', 't7'],
      edges: ['sp-ann', 'po-ann', 'pt-ann'],
    },
    {
      name: 'long uncontacted only hides the rest and what only they were joined to',
      filter: { staleOnly: true },
      nodes: ['me', 'ann', 'acme', 't7'],
      edges: ['sp-ann', 'po-ann', 'pt-ann'],
    },
    {
      name: 'strength 4 drops weaker relationships but keeps tag and organization edges',
      filter: { minStrength: 4 },
      nodes: ['me', 'ann', 'bob', 'cid', 'acme', 'beta', 't7', 't8'],
      edges: ['sp-ann', 'sp-bob', 'sp-cid', 'r-ac', 'po-ann', 'po-bob', 'pt-ann', 'pt-cid'],
    },
    {
      name: 'relation type',
      filter: { relationType: '朋友' },
      nodes: ['me', 'ann', 'bob', 'cid', 'acme', 'beta', 't7', 't8'],
      edges: ['sp-ann', 'sp-bob', 'sp-cid', 'r-ab', 'po-ann', 'po-bob', 'pt-ann', 'pt-cid'],
    },
    {
      name: 'edge types hidden leave the nodes',
      filter: { visibleEdgeTypes: new Set(['relationship']) },
      nodes: ['me', 'ann', 'bob', 'cid', 'acme', 'beta', 't7', 't8'],
      edges: ['r-ab', 'r-ac'],
    },
    {
      name: 'isolated nodes hidden after a strength filter',
      filter: { visibleEdgeTypes: new Set(['relationship']), minStrength: 4, showIsolated: false },
      nodes: ['ann', 'cid'],
      edges: ['r-ac'],
    },
    {
      name: 'tag and starred combined',
      filter: { tagId: '8', starredOnly: true },
      nodes: ['me'],
      edges: [],
    },
    {
      name: 'a stale filter with no stale person leaves only the self node',
      filter: { staleOnly: true, tagId: '8' },
      nodes: ['me'],
      edges: [],
    },
  ];
  it.each(cases)('$name', ({ filter, nodes, edges }) => {
    const result = filterGraph(NODES, EDGES, withFilter(filter));
    expect(ids(result.nodes)).toEqual(nodes);
    expect(ids(result.edges)).toEqual(edges);
  });

  it('counts a relationship without strength or weight as 1, and reads them in that order', () => {
    const nodes = [node('a', 'person'), node('b', 'person')];
    const table: [Partial<GraphEdge>, number, boolean][] = [
      [{}, 2, false],
      [{}, 1, true],
      [{ weight: 4 }, 4, true],
      [{ strength: 2, weight: 5 }, 3, false],
    ];
    for (const [extra, minStrength, kept] of table) {
      const result = filterGraph(nodes, [edge('r', 'a', 'b', 'relationship', extra)], withFilter({ minStrength }));
      expect(result.edges.length, JSON.stringify(extra) + minStrength).toBe(kept ? 1 : 0);
    }
  });

  it('keeps one of the edges that repeat an id, so the drawing data holds each id once', () => {
    const result = filterGraph(
      [node('a', 'person'), node('t', 'tag')],
      [edge('pt', 'a', 't', 'person_tag'), edge('pt', 'a', 't', 'person_tag')],
      DEFAULT_GRAPH_FILTER,
    );
    expect(ids(result.edges)).toEqual(['pt']);
  });
});

describe('findGraphNode', () => {
  const nodes = [node('uuid-1', 'person', { ref_id: 42 }), node('uuid-2', 'tag', { ref_id: 7 })];
  it.each([
    ['uuid-2', 'uuid-2'],
    ['person-42', 'uuid-1'],
    ['tag-7', 'uuid-2'],
    ['person-7', undefined],
    ['person-0', undefined],
    ['person--42', undefined],
    ['person-4x', undefined],
    ['-42', undefined],
    ['person', undefined],
    ['person-99999999999999999999', undefined],
  ])('%s', (id, expected) => {
    expect(findGraphNode(nodes, id)?.id).toBe(expected);
  });
});

describe('searchGraphNodes', () => {
  const nodes = [
    node('a', 'person', { label: '王小明', title: '王牌工程师' }),
    node('b', 'person', { label: 'Bob', title: 'Engineer' }),
    node('c', 'person', { label: 'Cid', metadata: { bio: '喜欢工程' } }),
    node('d', 'person', { label: 'Dan', tags: ['Family', 'ENGineering'] }),
    node('e', 'organization', { label: 'Acme', metadata: { organization_name: 'Engine Works' } }),
  ];
  it.each([
    ['', []],
    ['   ', []],
    ['王', [['a', '名称匹配']]],
    [
      '工程',
      [
        ['a', '标题匹配'],
        ['c', '档案匹配'],
      ],
    ],
    [
      ' ENGINE ',
      [
        ['b', '标题匹配'],
        ['d', '标签匹配'],
        ['e', '组织匹配'],
      ],
    ],
  ])('%j', (query, expected) => {
    expect(searchGraphNodes(nodes, query).map((r) => [r.node.id, r.reason])).toEqual(expected);
  });

  it('lists at most 8 results, in node order', () => {
    const many = Array.from({ length: 20 }, (_, i) => node(`n${i}`, 'person', { label: `Person ${i}` }));
    expect(ids(searchGraphNodes(many, 'person').map((r) => r.node))).toEqual([
      'n0',
      'n1',
      'n2',
      'n3',
      'n4',
      'n5',
      'n6',
      'n7',
    ]);
  });
});

describe('graphNodeRadius and size', () => {
  it.each([
    { type: 'self', importance: 3, degree: 0, radius: 62 },
    { type: 'self', importance: 3, degree: 30, radius: 70 },
    { type: 'person', importance: 5, degree: 10, radius: 54 },
    { type: 'person', importance: 3, degree: 0, radius: 42 },
    { type: 'person', importance: 10, degree: 20, radius: 56 },
    { type: 'organization', importance: 3, degree: 4, radius: 30 },
    { type: 'organization', importance: 3, degree: 50, radius: 34 },
    { type: 'project', importance: 3, degree: 10, radius: 40 },
    { type: 'tag', importance: 3, degree: 0, radius: 18 },
    { type: 'tag', importance: 3, degree: 9, radius: 23 },
    { type: 'other', importance: 3, degree: 9, radius: 23 },
  ])('$type importance $importance degree $degree', ({ type, importance, degree, radius }) => {
    expect(graphNodeRadius(type, importance, degree)).toBe(radius);
  });

  it.each([
    [node('p', 'person', { degree: 10, metadata: { importance: 5 } }), 54 / 1.65],
    [node('p', 'person'), 42 / 1.65],
    [node('t', 'tag', { degree: 0 }), 16],
    [node('o', 'organization'), 20],
    [node('s', 'self', { degree: 100 }), 70 / 1.65],
    [node('s', 'self'), 62 / 1.65],
  ])('size of %j', (graphNode, size) => {
    expect(graphNodeSize(graphNode)).toBeCloseTo(size, 6);
  });
});

describe('styleGraphNode', () => {
  const stale = node('s', 'person', { metadata: { is_stale_90d: true, is_starred: true } });
  const starred = node('t', 'person', { metadata: { is_starred: true } });
  const plain = node('p', 'person');
  it.each([
    [stale, 'overview', '#ef4444', 2.5],
    [stale, 'detail', '#ef4444', 3],
    [starred, 'overview', '#f59e0b', 2.5],
    [starred, 'detail', '#f59e0b', 3],
    [plain, 'detail', '#ffffff', 1.5],
    [node('o', 'organization', { metadata: { is_starred: true } }), 'detail', '#ffffff', 1.5],
  ] as const)('border of %j in %s', (graphNode, zoom, border, width) => {
    const style = styleGraphNode(graphNode, false, false, zoom);
    expect(style.color.border).toBe(border);
    expect(style.borderWidth).toBe(width);
    expect(style.color.highlight).toEqual({ background: style.color.background, border: '#ffffff' });
  });

  it.each([
    ['self', 'detail', 15, 'rgba(31,41,55,0.92)', 4, true],
    ['person', 'detail', 13, 'rgba(31,41,55,0.92)', 4, true],
    ['tag', 'detail', 13, 'rgba(31,41,55,0.92)', 4, false],
    ['self', 'overview', 14, 'rgba(31,41,55,0.78)', 3, false],
    ['organization', 'overview', 12, 'rgba(31,41,55,0.78)', 3, false],
  ] as const)('label and shadow of a %s node in %s', (type, zoom, size, color, outline, shadow) => {
    const style = styleGraphNode(node('x', type), false, false, zoom);
    expect(style.font).toMatchObject({ size, color, strokeWidth: outline, strokeColor: 'rgba(255,255,255,0.9)' });
    expect(style.shadow.enabled).toBe(shadow);
  });

  it('defaults to the overview level', () => {
    expect(styleGraphNode(plain, false, false).font.size).toBe(12);
  });

  it.each([
    ['own colour', node('a', 'person', { color: '#123456' }), false, '#123456'],
    ['type colour', node('a', 'organization'), false, '#10b981'],
    [
      'first tag colour',
      node('a', 'person', { color: '#123456', metadata: { tag_colors: ['#abcdef', '#fedcba'] } }),
      true,
      '#abcdef',
    ],
    ['no tags', node('a', 'person', { metadata: { tag_colors: [] } }), true, '#3b82f6'],
    [
      'a first tag without a colour',
      node('a', 'person', { metadata: { tag_colors: [null, '#fedcba'] } }),
      true,
      '#3b82f6',
    ],
    ['no tag colour', node('a', 'person'), true, '#3b82f6'],
    ['circles only colour persons', node('a', 'tag', { metadata: { tag_colors: ['#fedcba'] } }), true, '#94a3b8'],
    ['circles off', node('a', 'person', { metadata: { tag_colors: ['#fedcba'] } }), false, '#3b82f6'],
  ] as const)('fill: %s', (_name, graphNode, circles, fill) => {
    expect(styleGraphNode(graphNode, false, circles).color.background).toBe(fill);
  });

  it.each([
    ['avatar mode with a preset', node('a', 'person', { avatar: 'preset:cartoon-3' }), true, 'circularImage'],
    [
      'avatar mode with an inline image',
      node('a', 'self', { avatar: 'data:image/png;base64,AAAA' }),
      true,
      'circularImage',
    ],
    ['avatar mode with a remote address', node('a', 'person', { avatar: 'https://example.com/a.png' }), true, 'dot'],
    ['avatar mode without an avatar', node('a', 'person'), true, 'dot'],
    ['avatar mode on a tag', node('a', 'tag', { avatar: 'preset:cartoon-3' }), true, 'dot'],
    ['dot mode', node('a', 'person', { avatar: 'preset:cartoon-3' }), false, 'dot'],
  ] as const)('shape: %s', (_name, graphNode, avatarMode, shape) => {
    const style = styleGraphNode(graphNode, avatarMode, false);
    expect(style.shape).toBe(shape);
    expect(Boolean(style.image)).toBe(shape === 'circularImage');
  });
});

describe('styleGraphEdge', () => {
  it.each([
    [
      'relationship with a label',
      edge('e', 'a', 'b', 'relationship', { label: '老友', relation_type: '朋友', strength: 4 }),
      '老友',
      4,
    ],
    [
      'relationship with only a type',
      edge('e', 'a', 'b', 'relationship', { relation_type: '朋友', strength: 1 }),
      '朋友',
      1.5,
    ],
    ['relationship without strength', edge('e', 'a', 'b', 'relationship'), undefined, 2],
    ['tag edge', edge('e', 'a', 'b', 'person_tag', { label: 'x' }), undefined, 1.2],
    ['self edge', edge('e', 'a', 'b', 'self_person', { label: '朋友', strength: 5 }), undefined, 1.2],
  ])('%s', (_name, graphEdge, label, width) => {
    const style = styleGraphEdge(graphEdge);
    expect(style.label).toBe(label);
    expect(style.width).toBe(width);
    expect(style).toMatchObject({ from: 'a', to: 'b', arrows: { to: { enabled: false } } });
    expect(style.color.color).toBe(
      graphEdge.type === 'relationship' ? 'rgba(37, 99, 235, 0.92)' : 'rgba(100, 116, 139, 0.32)',
    );
    expect(style.color.hover).toBe('rgba(37, 99, 235, 0.82)');
    expect(style.dashes).toBe(graphEdge.type === 'person_tag');
    expect(style.smooth).toEqual({ enabled: true, type: 'dynamic', roundness: 0.22 });
    expect(style.font).toMatchObject({ size: 11, align: 'middle', strokeWidth: 4 });
  });
});

describe('emphasis', () => {
  it('takes the active node and its displayed neighbours', () => {
    expect([...graphNeighbourhood(EDGES, 'cid')].sort()).toEqual(['ann', 'cid', 'me', 't8']);
  });

  it('dims what lies outside and leaves the rest plain', () => {
    const style = styleGraphNode(node('a', 'person'), false, false);
    expect(emphasizeNode(style, false)).toMatchObject({ opacity: 0.18, font: { color: 'rgba(31,41,55,0.14)' } });
    expect(emphasizeNode(style, true)).toMatchObject({ opacity: 1, font: { color: '#1f2937' } });
    expect(dimEdge(styleGraphEdge(EDGES[3]))).toMatchObject({
      width: 0.5,
      color: { color: 'rgba(148,163,184,0.18)', opacity: 0.16 },
      font: { color: 'rgba(31,41,55,0.12)' },
    });
  });
});

describe('nodeEmphasis', () => {
  // What a restyle sends alone is what the whole style of that look holds.
  for (const dark of [false, true]) {
    for (const zoom of ['overview', 'detail'] as const) {
      for (const look of ['plain', 'in', 'out'] as const) {
        for (const [type, scale] of [
          ['person', 1],
          ['self', 1],
          ['person', 0.3],
          ['self', 0.05],
        ] as const) {
          it(`${look} ${type} at ${zoom}, scale ${scale}${dark ? ' on the dark canvas' : ''}`, () => {
            const plain = styleGraphNode(node('a', type), false, false, zoom, dark);
            const whole = look === 'plain' ? plain : emphasizeNode(plain, look === 'in', dark, scale);
            expect(nodeEmphasis(look, zoom, dark, type === 'self', scale)).toEqual({
              opacity: whole.opacity,
              font: { color: whole.font.color, size: whole.font.size },
            });
          });
        }
      }
    }
  }
});

describe('emphasisChanges', () => {
  const graph = graphIncidence(ids(NODES), EDGES);
  const at = (activeId: string | null, zoomLevel: GraphEmphasis['zoomLevel'] = 'overview'): GraphEmphasis => ({
    activeId,
    zoomLevel,
  });
  const everyNode = (look: 'plain' | 'out') => Object.fromEntries(ids(NODES).map((id) => [id, look]));
  // The neighbourhoods: ann {ann, me, bob, cid, acme, t7}; cid {cid, me, ann, t8};
  // proj {proj, bob}.
  const cases: {
    name: string;
    before: GraphEmphasis;
    after: GraphEmphasis;
    nodes: Record<string, string>;
    edges: Record<string, string>;
  }[] = [
    { name: 'nothing changes', before: at('ann'), after: at('ann'), nodes: {}, edges: {} },
    { name: 'no active node stays so', before: at(null), after: at(null), nodes: {}, edges: {} },
    {
      name: 'the first active node restyles every node, brings out its edges and dims the rest',
      before: at(null),
      after: at('cid'),
      nodes: { ...everyNode('out'), me: 'in', ann: 'in', cid: 'in', t8: 'in' },
      edges: {
        'sp-ann': 'out',
        'sp-bob': 'out',
        'sp-cid': 'in',
        'r-ab': 'out',
        'r-ac': 'in',
        'po-ann': 'out',
        'po-bob': 'out',
        'pt-ann': 'out',
        'pt-cid': 'in',
        'pp-bob': 'out',
      },
    },
    {
      name: 'leaving the active node brings every node and edge back',
      before: at('cid'),
      after: at(null),
      nodes: everyNode('plain'),
      edges: Object.fromEntries(EDGES.map((e) => [e.id, 'plain'])),
    },
    {
      name: 'moving between two nodes touches only what the two neighbourhoods do not share',
      before: at('ann'),
      after: at('cid'),
      nodes: { bob: 'out', acme: 'out', t7: 'out', t8: 'in' },
      edges: { 'sp-ann': 'out', 'r-ab': 'out', 'po-ann': 'out', 'pt-ann': 'out', 'sp-cid': 'in', 'pt-cid': 'in' },
    },
    {
      name: 'moving between two nodes with no neighbour in common',
      before: at('proj'),
      after: at('t8'),
      nodes: { proj: 'out', bob: 'out', t8: 'in', cid: 'in' },
      edges: { 'pp-bob': 'out', 'pt-cid': 'in' },
    },
    {
      name: 'a zoom level change restyles every node, with the emphasis it then has',
      before: at('cid'),
      after: at('cid', 'detail'),
      nodes: { ...everyNode('out'), me: 'in', ann: 'in', cid: 'in', t8: 'in' },
      edges: {},
    },
    {
      name: 'a zoom level change together with a new active node',
      before: at(null),
      after: at('proj', 'detail'),
      nodes: { ...everyNode('out'), proj: 'in', bob: 'in' },
      edges: Object.fromEntries(EDGES.map((e) => [e.id, e.id === 'pp-bob' ? 'in' : 'out'])),
    },
  ];
  for (const { name, before, after, nodes, edges } of cases) {
    it(name, () => {
      const changes = emphasisChanges(graph, before, after);
      expect(Object.fromEntries(changes.nodes)).toEqual(nodes);
      expect(Object.fromEntries(changes.edges)).toEqual(edges);
      expect(changes.zoomChanged).toBe(before.zoomLevel !== after.zoomLevel);
    });
  }

  it('agrees with restyling everything from scratch, for every pair of active nodes', () => {
    const looks = (activeId: string | null) => {
      const around = activeId ? graphNeighbourhood(EDGES, activeId) : null;
      const nodes = new Map(ids(NODES).map((id) => [id, around ? (around.has(id) ? 'in' : 'out') : 'plain']));
      const edges = new Map(
        EDGES.map((e) => [
          e.id,
          activeId === null ? 'plain' : e.source === activeId || e.target === activeId ? 'in' : 'out',
        ]),
      );
      return { nodes, edges };
    };
    const actives = [null, ...ids(NODES)];
    for (const from of actives) {
      for (const to of actives) {
        const drawn = looks(from);
        const changes = emphasisChanges(graph, at(from), at(to));
        for (const [id, look] of changes.nodes) drawn.nodes.set(id, look);
        for (const [id, look] of changes.edges) drawn.edges.set(id, look);
        expect(drawn, `${from} → ${to}`).toEqual(looks(to));
      }
    }
  });
});

describe('meetsArea', () => {
  const area = { left: 0, top: 0, right: 100, bottom: 50 };
  const cases: { name: string; box: [number, number, number?, number?]; meets: boolean }[] = [
    { name: 'a point inside', box: [10, 10], meets: true },
    { name: 'a point on the edge', box: [100, 50], meets: true },
    { name: 'a point to the left', box: [-1, 10], meets: false },
    { name: 'a point below', box: [10, 51], meets: false },
    { name: 'an edge with one end inside', box: [50, 25, 500, 500], meets: true },
    { name: 'an edge crossing with both ends outside', box: [-50, 25, 150, 25], meets: true },
    { name: 'an edge drawn from right to left', box: [150, 25, -50, 25], meets: true },
    { name: 'an edge passing above', box: [-50, -10, 150, -20], meets: false },
  ];
  for (const { name, box, meets } of cases) {
    it(name, () => {
      expect(meetsArea(area, ...box)).toBe(meets);
    });
  }
});

describe('segmentMeetsArea', () => {
  const area = { left: 0, top: 0, right: 100, bottom: 50 };
  const cases: { name: string; line: [number, number, number, number]; margin?: number; meets: boolean }[] = [
    { name: 'both ends inside', line: [10, 10, 90, 40], meets: true },
    { name: 'one end inside', line: [50, 25, 500, 500], meets: true },
    { name: 'crossing with both ends outside', line: [-50, 25, 150, 25], meets: true },
    { name: 'crossing diagonally, drawn backwards', line: [150, 80, -50, -30], meets: true },
    { name: 'passing above', line: [-50, -10, 150, -20], meets: false },
    { name: 'passing by a corner (its box meets the area)', line: [80, -40, 140, 20], meets: false },
    { name: 'passing by a corner within the margin', line: [80, -40, 140, 20], margin: 20, meets: true },
    { name: 'a vertical line beside the area', line: [120, -10, 120, 60], meets: false },
    { name: 'a vertical line through the area', line: [60, -10, 60, 60], meets: true },
    { name: 'a point (both ends together) inside', line: [5, 5, 5, 5], meets: true },
    { name: 'a point outside', line: [-5, 5, -5, 5], meets: false },
  ];
  for (const { name, line, margin, meets } of cases) {
    it(name, () => {
      expect(segmentMeetsArea(area, ...line, margin)).toBe(meets);
    });
  }
});

describe('mostConnectedPart', () => {
  const graph = { nodes: NODES, edges: EDGES };
  it('keeps a small graph whole', () => {
    expect(mostConnectedPart(graph, 20, [])).toBe(graph);
  });
  it('takes the nodes with most edges, the kept ones, and the edges among them', () => {
    const part = mostConnectedPart(graph, 3, ['beta']);
    expect(ids(part.nodes)).toEqual(['ann', 'bob', 'beta']);
    expect(ids(part.edges)).toEqual(['r-ab', 'po-bob']);
  });
});

describe('drawingAhead', () => {
  // A large graph: the owner, and more persons than a large graph has, each tied to the owner
  // and every third one to the next.
  const persons = Array.from({ length: LARGE_GRAPH_NODES + 100 }, (_, i) => node(`p${i}`, 'person'));
  const nodes = [node('self', 'self'), ...persons];
  const edges = [
    ...persons.map((p) => edge(`s-${p.id}`, 'self', p.id, 'self_person')),
    ...persons.slice(1).flatMap((p, i) => (i % 3 === 0 ? [edge(`r-${i}`, persons[i].id, p.id, 'relationship')] : [])),
  ];
  const made = drawingAhead({ nodes, edges }, 0);

  it('is what the drawing takes for the default filter, and what the drawing would have made', async () => {
    await made;
    const filtered = filteredGraph(nodes, edges, DEFAULT_GRAPH_FILTER);
    expect(filteredGraph(nodes, edges, DEFAULT_GRAPH_FILTER)).toBe(filtered);
    expect(filtered).toEqual(filterGraph(nodes, edges, DEFAULT_GRAPH_FILTER));
    const part = drawnPart(filtered, DRAWN_NODE_LIMIT, [null]);
    expect(drawnPart(filtered, DRAWN_NODE_LIMIT, [undefined])).toBe(part);
    expect(part).toEqual(mostConnectedPart(filtered, DRAWN_NODE_LIMIT, []));
    expect(part.nodes).toHaveLength(DRAWN_NODE_LIMIT);
  });

  it.each([
    [
      'another filter',
      () => filteredGraph(nodes, edges, withFilter({ minStrength: 2 })),
      () => filterGraph(nodes, edges, withFilter({ minStrength: 2 })),
    ],
    [
      'an equal filter of its own',
      () => filteredGraph(nodes, edges, withFilter({})),
      () => filterGraph(nodes, edges, DEFAULT_GRAPH_FILTER),
    ],
    [
      'other edges',
      () => filteredGraph(nodes, edges.slice(1), DEFAULT_GRAPH_FILTER),
      () => filterGraph(nodes, edges.slice(1), DEFAULT_GRAPH_FILTER),
    ],
    [
      'a node kept in the part',
      () => drawnPart(filteredGraph(nodes, edges, DEFAULT_GRAPH_FILTER), DRAWN_NODE_LIMIT, ['p2099']),
      () => mostConnectedPart(filterGraph(nodes, edges, DEFAULT_GRAPH_FILTER), DRAWN_NODE_LIMIT, ['p2099']),
    ],
  ])('%s: made anew', async (_name, taken, wanted) => {
    await made;
    const graph = taken();
    expect(graph).toEqual(wanted());
    expect(graph).not.toBe(filteredGraph(nodes, edges, DEFAULT_GRAPH_FILTER));
    expect(graph).not.toBe(drawnPart(filteredGraph(nodes, edges, DEFAULT_GRAPH_FILTER), DRAWN_NODE_LIMIT, []));
  });

  it('leaves a graph that is not large to the render', async () => {
    const small = { nodes: nodes.slice(0, LARGE_GRAPH_NODES), edges };
    await drawingAhead(small, 0);
    const filtered = filteredGraph(small.nodes, small.edges, DEFAULT_GRAPH_FILTER);
    expect(filteredGraph(small.nodes, small.edges, DEFAULT_GRAPH_FILTER)).not.toBe(filtered);
    expect(filtered).toEqual(filterGraph(small.nodes, small.edges, DEFAULT_GRAPH_FILTER));
  });

  it("gives the page's thread back between its tasks", async () => {
    let ran = false;
    setTimeout(() => {
      ran = true;
    }, 0);
    function* steps() {
      yield;
      return ran;
    }
    expect(await inTasks(steps(), 0)).toBe(true);
  });
});

describe('layoutModeFor', () => {
  it.each([
    [0, 'physics'],
    [38, 'physics'],
    [WORKER_LAYOUT_NODES, 'physics'],
    [WORKER_LAYOUT_NODES + 1, 'precomputed'],
    [1092, 'precomputed'],
    [10955, 'precomputed'],
  ] as const)('%i nodes: %s', (count, mode) => {
    expect(layoutModeFor(count)).toBe(mode);
  });
});

describe('labels', () => {
  // Font 12 (a person at overview), 14 (the owner), 13 (detail).
  it.each([
    [12, 1, true],
    [12, 0.82, true],
    [12, 0.59, true],
    [12, 0.58, false],
    [12, 0.2, false],
    [14, 0.5, true],
    [14, 0.49, false],
    [13, 3, true],
  ])('a %i px label at scale %f is shown: %s', (size, scale, shown) => {
    expect(labelShown(size, scale)).toBe(shown);
  });

  it.each([
    ['plain', 12, 0.2, 12],
    ['out', 12, 0.2, 12],
    ['in', 12, 1, 12],
    ['in', 12, 0.5, 16],
    ['in', 12, 0.2, 40],
    ['in', 14, 0.05, 160],
    ['in', 12, 0, 12],
  ] as const)('a %s label of %i px at scale %f is %i px', (look, base, scale, size) => {
    expect(labelSize(base, look, scale)).toBe(size);
    if (look === 'in' && scale > 0) expect(labelShown(size, scale)).toBe(true);
  });

  it('draws the labels of the chosen neighbourhood readable at any zoom, and no other small ones', () => {
    for (const scale of [0.05, 0.1, 0.3, 0.5]) {
      const inside = styleGraphNode(node('a', 'person'), false, false);
      expect(labelShown(emphasizeNode(inside, true, false, scale).font.size, scale)).toBe(true);
      expect(labelShown(emphasizeNode(inside, false, false, scale).font.size, scale)).toBe(false);
      expect(edgeLookStyle(EDGES[3], 'in', false, scale).font.size * scale).toBeGreaterThanOrEqual(READABLE_LABEL_PX);
    }
  });
});

describe('edgeLookStyle', () => {
  it.each([
    ['relationship, no node chosen', EDGES[3], 'plain', 1, 'rgba(37, 99, 235, 0.3)'],
    ['tag edge, no node chosen', EDGES[7], 'plain', 0.8, 'rgba(100, 116, 139, 0.2)'],
    ['relationship of the chosen node', EDGES[3], 'in', 3, 'rgba(37, 99, 235, 0.92)'],
    ['organization edge of the chosen node', EDGES[5], 'in', 1.2, 'rgba(100, 116, 139, 0.32)'],
    ['away from the chosen node', EDGES[3], 'out', 0.5, 'rgba(148,163,184,0.18)'],
  ] as const)('%s', (_name, graphEdge, look, width, color) => {
    const style = edgeLookStyle(graphEdge, look);
    expect(style.width).toBe(width);
    expect(style.color.color).toBe(color);
    expect(style).toMatchObject({ from: graphEdge.source, to: graphEdge.target });
  });
});

describe('rings', () => {
  it.each([
    ['stale and starred', node('a', 'person', { metadata: { is_stale_90d: true, is_starred: true } }), 'stale'],
    ['starred', node('a', 'person', { metadata: { is_starred: true } }), 'starred'],
    ['neither', node('a', 'person', { metadata: { is_starred: false } }), null],
    ['not a person', node('a', 'organization', { metadata: { is_stale_90d: true } }), null],
  ] as const)('%s', (_name, graphNode, ring) => {
    expect(ringOf(graphNode)).toBe(ring);
    const style = styleGraphNode(graphNode, false, false);
    expect(style.color.border).toBe(ring === 'stale' ? '#ef4444' : ring === 'starred' ? '#f59e0b' : '#ffffff');
  });

  it.each([
    ['every kind', NODES, ['stale']],
    ['none', NODES.filter((n) => n.id !== 'ann'), []],
    [
      'both, in the legend order',
      [
        node('b', 'person', { metadata: { is_starred: true } }),
        node('c', 'person', { metadata: { is_stale_90d: true } }),
      ],
      ['stale', 'starred'],
    ],
  ] as const)('the legend lists the rings drawn: %s', (_name, nodes, rings) => {
    expect(ringsShown(nodes)).toEqual(rings);
  });
});

describe('filterShowing', () => {
  it('shows a project with its edges to its members', () => {
    const shown = filterShowing(DEFAULT_GRAPH_FILTER, node('proj', 'project'));
    expect([...shown.visibleTypes]).toContain('project');
    for (const type of ['project_person', 'project_organization', 'project_tag']) {
      expect(shown.visibleEdgeTypes.has(type)).toBe(true);
    }
    expect(ids(filterGraph(NODES, EDGES, shown).nodes)).toContain('proj');
    expect(ids(filterGraph(NODES, EDGES, shown).edges)).toContain('pp-bob');
  });

  it.each([
    ['a person', node('bob', 'person')],
    ['the owner', node('me', 'self')],
  ])('keeps a filter that shows %s already', (_name, graphNode) => {
    expect(filterShowing(DEFAULT_GRAPH_FILTER, graphNode)).toBe(DEFAULT_GRAPH_FILTER);
  });

  it('shows an organization hidden by the type chips, with no edge type added', () => {
    const filter = withFilter({ visibleTypes: new Set(['self', 'person']) });
    const shown = filterShowing(filter, node('acme', 'organization'));
    expect(shown.visibleTypes.has('organization')).toBe(true);
    expect(shown.visibleEdgeTypes).toEqual(filter.visibleEdgeTypes);
  });
});

describe('partFor', () => {
  it.each([
    // about the budget's worth: 100 items in 20 ms, 8 ms wanted
    [100, 20, 8, 10, 1000, 40],
    // quick parts grow, at most twice as large each time
    [100, 1, 8, 10, 1000, 200],
    [100, 0, 8, 10, 1000, 200],
    // never past the most, nor below the least
    [900, 1, 8, 10, 1000, 1000],
    [100, 500, 8, 10, 1000, 10],
  ])('after %s items in %s ms (budget %s ms, %s to %s): %s', (size, ms, budget, least, most, want) => {
    expect(partFor(size, ms, budget, least, most)).toBe(want);
  });
});

describe('layoutPercent', () => {
  it.each([
    ['nothing yet', { handed: 0, items: 1000, iteration: 0, iterations: 240 }, 0],
    ['handed over, layout half way', { handed: 1000, items: 1000, iteration: 120, iterations: 240 }, 75],
    ['layout done, handover half way', { handed: 500, items: 1000, iteration: 240, iterations: 240 }, 75],
    // the graph is not drawn laid out yet: the progress stays shown
    ['all done', { handed: 1000, items: 1000, iteration: 240, iterations: 240 }, 99],
    // a new layout of a graph the network holds: the layout alone
    ['new layout half way', { handed: 0, items: 0, iteration: 120, iterations: 240 }, 50],
    ['no iterations reported yet', { handed: 0, items: 0, iteration: 0, iterations: 0 }, 0],
  ] as const)('%s: %s%%', (_name, progress, want) => {
    expect(layoutPercent(progress)).toBe(want);
  });
});

describe('progressShown', () => {
  it.each([
    ['a graph for the worker, its network not made yet', false, 'precomputed', null, 0],
    // the last network's progress is not this graph's
    ['a graph for the worker after another one', false, 'precomputed', 40, 0],
    ['a graph the network settles, not made yet', false, 'physics', 40, null],
    ['made, progress reported', true, 'precomputed', 40, 40],
    ['made, laid out', true, 'precomputed', null, null],
    ['made, the network settling', true, 'physics', 12, 12],
  ] as const)('%s: %s', (_name, made, mode, reported, want) => {
    expect(progressShown(made, mode, reported)).toBe(want);
  });
});

describe('pictureMove', () => {
  // A graph point drawn at view `drawn` lands, once the picture is drawn again moved, where
  // view `now` draws it, in the canvas's pixels.
  const place = (view: { x: number; y: number; scale: number }, p: { x: number; y: number }, ratio: number) => ({
    x: (p.x * view.scale + view.x) * ratio,
    y: (p.y * view.scale + view.y) * ratio,
  });
  it.each([
    ['unmoved', { x: 10, y: 20, scale: 0.5 }, { x: 10, y: 20, scale: 0.5 }, 1, { ratio: 1, x: 0, y: 0 }],
    ['dragged', { x: 10, y: 20, scale: 0.5 }, { x: 70, y: -5, scale: 0.5 }, 1, { ratio: 1, x: 60, y: -25 }],
    [
      'dragged, two pixels a point',
      { x: 10, y: 20, scale: 0.5 },
      { x: 70, y: -5, scale: 0.5 },
      2,
      { ratio: 1, x: 120, y: -50 },
    ],
    ['zoomed in twice', { x: 100, y: 50, scale: 0.25 }, { x: 150, y: 60, scale: 0.5 }, 1, { ratio: 2, x: -50, y: -40 }],
  ] as const)('%s', (_name, drawn, now, pixelRatio, move) => {
    const found = pictureMove(drawn, now, pixelRatio);
    expect(found.ratio).toBeCloseTo(move.ratio, 9);
    expect(found.x).toBeCloseTo(move.x, 9);
    expect(found.y).toBeCloseTo(move.y, 9);
    for (const point of [
      { x: 0, y: 0 },
      { x: 300, y: -120 },
      { x: -42, y: 17 },
    ]) {
      const before = place(drawn, point, pixelRatio);
      const wanted = place(now, point, pixelRatio);
      expect(before.x * found.ratio + found.x).toBeCloseTo(wanted.x, 6);
      expect(before.y * found.ratio + found.y).toBeCloseTo(wanted.y, 6);
    }
  });
});

describe('drawingOrder', () => {
  it.each([
    ['the owner first', [node('me', 'self'), node('ann', 'person'), node('acme', 'organization')], [1, 2, 0]],
    ['the owner amid the others', [node('ann', 'person'), node('me', 'self'), node('bob', 'person')], [0, 2, 1]],
    ['no owner', [node('ann', 'person'), node('bob', 'person')], [0, 1]],
    ['only the owner', [node('me', 'self')], [0]],
    ['nothing', [], []],
  ] as const)('%s: every node once, the owner last', (_name, nodes, order) => {
    expect(drawingOrder(nodes)).toEqual(order);
  });
});
