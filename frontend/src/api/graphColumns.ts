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
import type { CompactGraph } from './records.generated';

type Row = Record<string, unknown>;

export interface ExpandedGraph {
  nodes: Row[];
  edges: Row[];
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

function zip(keys: readonly string[], values: readonly unknown[]): Row {
  const out: Row = {};
  for (let i = 0; i < keys.length; i++) out[keys[i]] = values[i] ?? null;
  return out;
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
export function compactEdgeId(kind: string, source: string, target: string, given?: unknown): string {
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
export function* expandInParts(value: unknown, part = EXPAND_PART): Generator<void, ExpandedGraph> {
  if (!isCompactGraph(value)) return { nodes: [], edges: [] };
  const metadataAt = value.node_keys.indexOf('metadata');
  const nodes: Row[] = [];
  const ids: string[] = [];
  for (const row of value.nodes) {
    const node = zip(value.node_keys, row);
    if (metadataAt >= 0 && Array.isArray(row[metadataAt])) node.metadata = zip(value.metadata_keys, row[metadataAt]);
    nodes.push(node);
    ids.push(String(node.id));
    if (nodes.length % part === 0) yield;
  }
  const names = nodeNames(ids);
  yield;
  const edges: Row[] = [];
  let done = 0;
  for (const row of value.edges) {
    if (++done % part === 0) yield;
    const type = value.edge_types[row[0] as number];
    const source = names.get(row[1] as string);
    const target = names.get(row[2] as string);
    if (type === undefined || source === undefined || target === undefined) continue;
    const relation = row[3] ?? null;
    const strength = row[4] ?? null;
    edges.push({
      id: compactEdgeId(type, source, target, row[5]),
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
  const steps = expandInParts(value);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The same, giving the page's thread back between parts. The last compact value's records
// are kept: the bridge hands back the value it holds when the answer did not change, and
// its records then serve again.
let lastExpanded: { value: unknown; graph: ExpandedGraph } | null = null;

export async function expandCompactGraphLater(value: unknown): Promise<ExpandedGraph> {
  const last = lastExpanded;
  if (last !== null && last.value === value) return last.graph;
  const steps = expandInParts(value);
  for (;;) {
    const step = steps.next();
    if (step.done) {
      lastExpanded = { value, graph: step.value };
      return step.value;
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}
