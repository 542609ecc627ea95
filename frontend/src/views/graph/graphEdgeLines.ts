// A large graph's edges as the canvas draws them itself: the indexes of their ends and their
// kinds in typed arrays, with each node's edges listed, instead of an edge object of the
// network per edge. The network made each of its edges an object of all of its options, with
// a label and a physics body: drawing the whole graph of ten thousand persons, its tens of
// thousands of edges took most of the page's time, much of it in collecting their garbage (tasks
// of up to three quarters of a second). The network of such a graph holds its nodes only.
import { runSteps, type Steps } from '../../lib/steps';
import { edgeLabel, edgeLookStyle, type EdgeLook, type GraphEdge, type GraphIncidence } from './graphModel';

export interface EdgeLines {
  count: number;
  // The ends, as indexes into `nodeIds`.
  from: Int32Array;
  to: Int32Array;
  // Edges of one kind look alike in every emphasis: the index of the edge's kind in `kinds`,
  // which holds one edge of each.
  kind: Uint16Array;
  kinds: GraphEdge[];
  // Each edge's text, where it shows one, and its place in the edges given.
  labels: (string | undefined)[];
  edgeAt: Int32Array;
  nodeIds: readonly string[];
  nodeIndex: ReadonlyMap<string, number>;
  // The edges of node n: list[start[n]] up to list[start[n + 1]].
  start: Int32Array;
  list: Int32Array;
}

// What sets an edge's look apart: a relationship's strength (its width), the dashes of a tag's
// edge, and nothing else.
function kindKey(edge: GraphEdge): number | string {
  if (edge.type === 'relationship') return typeof edge.strength === 'number' ? edge.strength : 'r';
  return edge.type === 'person_tag' ? 't' : '';
}

// The edges among `nodeIds`, in their order; an edge with an end not among them is left out.
export function edgeLines(nodeIds: readonly string[], edges: readonly GraphEdge[]): EdgeLines {
  return runSteps(edgeLinesSteps(nodeIds, edges));
}

// Items gone through between two yields of `edgeLinesSteps`.
const LINE_STEP = 1_000;

// `edgeLines` in steps: the lines of the whole graph of ten thousand persons (over fifty
// thousand edges) took a tenth of a second and more of the click on "绘制全部".
export function* edgeLinesSteps(nodeIds: readonly string[], edges: readonly GraphEdge[]): Steps<EdgeLines> {
  const nodeIndex = new Map<string, number>();
  for (let index = 0; index < nodeIds.length; index++) {
    if (index % LINE_STEP === LINE_STEP - 1) yield;
    nodeIndex.set(nodeIds[index], index);
  }
  const from = new Int32Array(edges.length);
  const to = new Int32Array(edges.length);
  const kind = new Uint16Array(edges.length);
  const kinds: GraphEdge[] = [];
  const kindOf = new Map<number | string, number>();
  const labels: (string | undefined)[] = [];
  const edgeAt = new Int32Array(edges.length);
  const degree = new Int32Array(nodeIds.length + 1);
  let count = 0;
  for (let at = 0; at < edges.length; at++) {
    if (at % LINE_STEP === LINE_STEP - 1) yield;
    const edge = edges[at];
    const a = nodeIndex.get(edge.source);
    const b = nodeIndex.get(edge.target);
    if (a === undefined || b === undefined) continue;
    const key = kindKey(edge);
    let k = kindOf.get(key);
    if (k === undefined) {
      k = kinds.length;
      kinds.push(edge);
      kindOf.set(key, k);
    }
    from[count] = a;
    to[count] = b;
    kind[count] = k;
    labels.push(edgeLabel(edge));
    edgeAt[count] = at;
    degree[a + 1] += 1;
    if (b !== a) degree[b + 1] += 1;
    count += 1;
  }
  const start = new Int32Array(nodeIds.length + 1);
  for (let n = 0; n < nodeIds.length; n++) start[n + 1] = start[n] + degree[n + 1];
  const list = new Int32Array(start[nodeIds.length]);
  const filled = start.slice(0, nodeIds.length);
  yield;
  for (let e = 0; e < count; e++) {
    if (e % (4 * LINE_STEP) === 4 * LINE_STEP - 1) yield;
    list[filled[from[e]]++] = e;
    if (to[e] !== from[e]) list[filled[to[e]]++] = e;
  }
  return { count, from, to, kind, kinds, labels, edgeAt, nodeIds, nodeIndex, start, list };
}

// The graph's incidence read from its edge lines (`edges` being the edges they were made from),
// a node's list of edges made when asked for: made for every node at once, the lists of a graph
// of ten thousand persons took as long as the lines themselves, in the task of the click.
export function linesIncidence(lines: EdgeLines, edges: readonly GraphEdge[]): GraphIncidence {
  return {
    nodeIds: lines.nodeIds,
    edges,
    edgesOf: {
      get: (id) => {
        const n = lines.nodeIndex.get(id);
        if (n === undefined || lines.start[n] === lines.start[n + 1]) return undefined;
        return Array.from(edgesOfNode(lines, n), (e) => edges[lines.edgeAt[e]]);
      },
    },
  };
}

// The edges of node `n`.
export function edgesOfNode(lines: EdgeLines, n: number): Int32Array {
  return lines.list.subarray(lines.start[n], lines.start[n + 1]);
}

// How an edge of one kind is drawn in one look: as the network drew it, an edge neither hovered
// nor selected, whose width on screen is at least 0.3 pixels and whose colour takes the look's
// opacity unless it carries one of its own.
export interface LineLook {
  color: string;
  width: number;
  dashed: boolean;
  font: { color: string; size: number; strokeWidth: number; strokeColor: string };
}

export const LINE_LOOKS: readonly EdgeLook[] = ['plain', 'in', 'out'];

// The looks of every kind at `scale`, at index kind × 3 + the look's place in LINE_LOOKS.
export function lineLooks(lines: EdgeLines, dark: boolean, scale: number): LineLook[] {
  const table: LineLook[] = [];
  for (const edge of lines.kinds) {
    for (const look of LINE_LOOKS) {
      const style = edgeLookStyle(edge, look, dark, scale);
      const { color, size, strokeWidth, strokeColor } = style.font;
      table.push({
        color: withOpacity(style.color.color, style.color.opacity),
        width: Math.max(style.width, 0.3 / scale),
        dashed: style.dashes,
        font: { color, size, strokeWidth, strokeColor },
      });
    }
  }
  return table;
}

// The place in LINE_LOOKS of the look of an edge from node a to node b, `active` being the
// active node's index (or -1 without one).
export function lineLook(a: number, b: number, active: number): number {
  if (active < 0) return 0;
  return a === active || b === active ? 1 : 2;
}

// A colour with an opacity, as the network mixes them: a colour with an alpha of its own keeps it.
export function withOpacity(color: string, opacity: number): string {
  if (color.includes('rgba')) return color;
  const rgb = /^rgb\(([^)]*)\)$/.exec(color.trim());
  if (rgb) {
    const [r, g, b] = rgb[1].split(',').map((part) => part.trim());
    return `rgba(${r},${g},${b},${opacity})`;
  }
  const hex = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color.trim());
  if (!hex) return color;
  const [r, g, b] = hex.slice(1).map((part) => Number.parseInt(part, 16));
  return `rgba(${r},${g},${b},${opacity})`;
}
