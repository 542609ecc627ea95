import { describe, expect, it } from 'vitest';
import { compactEdgeId, expandCompactGraph, expandCompactGraphLater, expandInParts, nodeNames } from './graphColumns';

type Row = Record<string, unknown>;

// The back end's recorded replies of one workspace, in the full and the compact form.
const recorded = import.meta.glob<{ value: unknown }>('../../../tests/app/*/replies/get_graph{,_compact}.json', {
  eager: true,
  import: 'default',
});
const reply = (name: string) => Object.entries(recorded).find(([path]) => path.endsWith(`/${name}.json`))?.[1];
const fullReply = reply('get_graph') as { value: unknown };
const compactReply = reply('get_graph_compact') as { value: unknown };

describe('expandCompactGraph', () => {
  it('gives the full reply back, but for what the compact form leaves out', () => {
    const full = fullReply.value as unknown as { nodes: Row[]; edges: Row[] };
    const expanded = expandCompactGraph(compactReply.value);
    expect(expanded.nodes).toEqual(full.nodes);
    // Left out: an edge's metadata, its ends' kinds, and the label of a person's edge to an
    // organization.
    const said = ({ source_type: _s, target_type: _t, ...edge }: Row) => ({
      ...edge,
      metadata: null,
      label: edge.type === 'person_organization' ? null : edge.label,
    });
    expect(expanded.edges).toEqual(full.edges.map(said));
    expect(full.edges.some((edge) => edge.type === 'relationship')).toBe(true);
  });

  const node = (id: string) => [id, 'person', id, { importance: 3 }];
  const cases: { name: string; value: unknown; edges: Row[] }[] = [
    { name: 'not a graph', value: { nodes: [], edges: [] }, edges: [] },
    {
      name: 'rows naming no node or no kind are left out',
      value: {
        node_keys: ['id', 'type', 'label', 'metadata'],
        metadata_keys: [],
        nodes: [node('a'), node('b')],
        edge_types: ['person_tag'],
        edges: [
          [0, 'a', 'b'],
          [0, 'a', 'x'],
          [0, 0, 1],
          [3, 'a', 'b'],
        ],
      },
      edges: [
        {
          id: 'person-tag-a-b',
          source: 'a',
          target: 'b',
          type: 'person_tag',
          edge_type: 'person_tag',
          relation_type: null,
          strength: null,
          label: null,
          weight: null,
          metadata: null,
        },
      ],
    },
  ];
  it.each(cases)('$name', ({ value, edges }) => {
    expect(expandCompactGraph(value).edges).toEqual(edges);
  });
});

describe('nodeNames', () => {
  // The same ids as the back end's table of names (graph_columns_test.cpp).
  it.each([
    { name: 'no nodes', ids: [], names: {} },
    { name: 'one node: its first character', ids: ['abc'], names: { a: 'abc' } },
    {
      name: 'ids alike at first: one character past what each shares with its neighbours',
      ids: ['ab1', 'ab2', 'c', 'abc-d'],
      names: { ab1: 'ab1', ab2: 'ab2', c: 'c', abc: 'abc-d' },
    },
    {
      name: 'ids alike past a dash',
      ids: ['00000000-0000-4a00-8000-000000000001', '00000000-0000-4b00-8000-000000000002'],
      names: {
        '00000000-0000-4a': '00000000-0000-4a00-8000-000000000001',
        '00000000-0000-4b': '00000000-0000-4b00-8000-000000000002',
      },
    },
    { name: 'an id twice: named as if once', ids: ['ab', 'ab', 'b'], names: { a: 'ab', b: 'b' } },
  ])('$name', ({ ids, names }) => {
    expect(Object.fromEntries(nodeNames(ids))).toEqual(names);
  });
});

describe('compactEdgeId', () => {
  it.each([
    ['self_person', undefined, 'self-person-t'],
    ['person_organization', undefined, 'person-organization-s'],
    ['person_tag', undefined, 'person-tag-s-t'],
    ['project_organization', undefined, 'project-organization-s-t'],
    ['relationship', 'r1', 'relationship-r1'],
    ['person_tag', 'x-y', 'person-tag-x-y'],
  ])('%s with %s gives %s', (kind, given, id) => {
    expect(compactEdgeId(kind, 's', 't', given)).toBe(id);
  });
});

describe('expandInParts', () => {
  it('gives the page back a part at a time and the same records in the end', async () => {
    const value = compactReply.value as { nodes: unknown[]; edges: unknown[] };
    const steps = expandInParts(value, 10);
    let pauses = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) pauses += 1;
    // One more after the nodes are named.
    expect(pauses).toBe(Math.floor(value.nodes.length / 10) + Math.floor(value.edges.length / 10) + 1);
    expect(step.value).toEqual(expandCompactGraph(value));
    const later = await expandCompactGraphLater(value);
    expect(later).toEqual(step.value);
    // The same value again (an unchanged answer) gives the records made for it.
    expect(await expandCompactGraphLater(value)).toBe(later);
    expect(await expandCompactGraphLater(structuredClone(value))).not.toBe(later);
  });
});
