// The whole graph in its compact form ("get_graph" with form "compact"): the back end sends
// nodes as rows of their values and edges as rows of places, a fifth of the full reply's
// bytes on a large workspace; this turns them back into the records the full reply holds,
// as far as the graph page reads them.
//   node row: the values in the order of node_keys; a person's metadata may itself be a row
//             in the order of metadata_keys.
//   edge row: [kind, source, target, relation_type?, strength?, id?]: kind a place in
//             edge_types, source and target the names of nodes (nodeNames: the shortest
//             beginning of a node's id that no other node's id shares); a missing id is the
//             kind's usual one, a given one follows the kind's prefix.
// An edge names its ends by a beginning of their ids rather than by their places so that the
// back end, when a node comes or goes, writes again only the rows naming its neighbours in
// the ids' order, not every row naming a node after it.
import { inTasks, runSteps, type Steps } from '../lib/steps';
import type { CompactGraph, GraphEdge, GraphNode } from './records.generated';

// The rows and key lists as the command table describes them: a node row holds a value per
// key of GraphNode, a person's metadata a value per key of its own.
type NodeKeys = Exclude<CompactGraph['node_keys'], []>;
type MetadataKeys = Exclude<CompactGraph['metadata_keys'], []>;

// The record made of a row and its keys, each key with the value in its place.
type Zipped<K extends readonly string[], V extends readonly unknown[]> = {
  [I in keyof K & `${number}` as K[I] & string]: I extends keyof V ? V[I] : never;
};

// An edge as the compact form tells it: its ends' kinds are not sent.
export type ExpandedEdge = Omit<GraphEdge, 'source_type' | 'target_type'>;

export interface ExpandedGraph {
  nodes: GraphNode[];
  edges: ExpandedEdge[];
}

function isCompactGraph(value: unknown): value is CompactGraph {
  const graph = value as Partial<CompactGraph> | null;
  return (
    graph !== null &&
    typeof graph === 'object' &&
    Array.isArray(graph.node_keys) &&
    Array.isArray(graph.metadata_keys) &&
    Array.isArray(graph.nodes) &&
    Array.isArray(graph.edge_types) &&
    Array.isArray(graph.edges)
  );
}

function zip<K extends readonly string[], V extends readonly unknown[]>(keys: K, values: V): Zipped<K, V> {
  const out: Record<string, unknown> = {};
  for (let i = 0; i < keys.length; i++) out[keys[i]] = values[i] ?? null;
  return out as Zipped<K, V>;
}

// Each node's id by its name: the shortest beginning of its id that no other node's id
// begins with alike (a beginning as long as two ids share, plus one character, at most the
// whole id). The first node of an id keeps it.
export function nodeNames(ids: readonly string[]): Map<string, string> {
  // Sorted by UTF-16 code units, as the back end sorts the ids' ASCII bytes.
  const sorted = [...new Set(ids)].sort();
  const common = (a: string, b: string) => {
    let n = 0;
    while (n < a.length && n < b.length && a[n] === b[n]) n++;
    return n;
  };
  const names = new Map<string, string>();
  for (let i = 0; i < sorted.length; i++) {
    const id = sorted[i];
    const before = i > 0 ? common(sorted[i - 1], id) : 0;
    const after = i + 1 < sorted.length ? common(id, sorted[i + 1]) : 0;
    names.set(id.slice(0, Math.min(id.length, Math.max(before, after) + 1)), id);
  }
  return names;
}

// An edge's id when the row gives none; `given` is the rest of the id after the kind's
// prefix when the row gives it.
export function compactEdgeId(kind: string, source: string, target: string, given?: string | null): string {
  const prefix = `${kind.replace(/_/g, '-')}-`;
  if (typeof given === 'string') return prefix + given;
  if (kind === 'self_person') return prefix + target;
  if (kind === 'person_organization') return prefix + source;
  return `${prefix}${source}-${target}`;
}

// The records of a compact graph, made a part at a time: the generator yields after every
// `part` rows, so that a caller can give the page's thread back in between (ten thousand
// nodes and fifty thousand edges took a few hundred milliseconds in one piece on a loaded
// machine). A value of any other shape gives an empty graph, and a row that names no node
// is left out.
export function* expandInParts(value: unknown, part = EXPAND_PART): Steps<ExpandedGraph> {
  if (!isCompactGraph(value)) return { nodes: [], edges: [] };
  // Rows come only with their keys: a graph without nodes (or persons) has none of either.
  const nodeKeys = value.node_keys as NodeKeys;
  const metadataKeys = value.metadata_keys as MetadataKeys;
  const nodes: GraphNode[] = [];
  const ids: string[] = [];
  for (const row of value.nodes) {
    const record = zip(nodeKeys, row);
    const metadata = record.metadata;
    const node: GraphNode = {
      ...record,
      metadata: Array.isArray(metadata) ? zip(metadataKeys, metadata) : metadata,
    };
    nodes.push(node);
    ids.push(String(node.id));
    if (nodes.length % part === 0) yield;
  }
  const names = nodeNames(ids);
  yield;
  const edges: ExpandedEdge[] = [];
  let done = 0;
  for (const [kind, from, to, relation = null, strength = null, given] of value.edges) {
    if (++done % part === 0) yield;
    const type = value.edge_types[kind];
    const source = names.get(from);
    const target = names.get(to);
    if (type === undefined || source === undefined || target === undefined) continue;
    edges.push({
      id: compactEdgeId(type, source, target, given),
      source,
      target,
      type,
      edge_type: type,
      relation_type: relation,
      strength,
      label: relation,
      weight: strength,
      metadata: null,
    });
  }
  return { nodes, edges };
}

// Rows per part of the expansion.
export const EXPAND_PART = 5000;

export function expandCompactGraph(value: unknown): ExpandedGraph {
  return runSteps(expandInParts(value));
}

// The same, giving the page's thread back between parts. The last compact value's records
// are kept: the bridge hands back the value it holds when the answer did not change, and
// its records then serve again.
let lastExpanded: { value: unknown; graph: ExpandedGraph } | null = null;

export async function expandCompactGraphLater(value: unknown): Promise<ExpandedGraph> {
  const last = lastExpanded;
  if (last !== null && last.value === value) return last.graph;
  const graph = await inTasks(expandInParts(value), 0);
  lastExpanded = { value, graph };
  return graph;
}
