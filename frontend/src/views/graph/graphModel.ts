// The graph page's pure rules: finding a focus node, filtering, searching and the drawing
// styles of nodes and edges. The components only wire these to state and the network.
import type * as Generated from '../../api/records.generated';
import { resolveAvatarImage } from '../../components/entities/avatars';
import { inTasks, runSteps, type Steps } from '../../lib/steps';

export type GraphNodeType = 'self' | 'person' | 'organization' | 'tag' | 'project';
export type GraphEdgeType =
  | 'self_person'
  | 'relationship'
  | 'person_organization'
  | 'person_tag'
  | 'project_person'
  | 'project_organization'
  | 'project_tag';
export type ZoomLevel = 'overview' | 'detail';

// A node and an edge as the page holds them: the back end's records, read from either of
// get_graph's forms. An edge row of the compact form carries only some of the record's keys,
// so all but the identity are optional here. A node's metadata is a person's facts or the
// owner's, read key by key.
type NodeRecord = Generated.GraphNode;
type EdgeRecord = Generated.GraphEdge;
type NodeFacts = Partial<Generated.PersonNodeMetadata> & Partial<Generated.SelfNodeMetadata>;

export type GraphNode = Pick<NodeRecord, 'id' | 'type' | 'label' | 'ref_id'> &
  Partial<Pick<NodeRecord, 'title' | 'avatar' | 'tags' | 'color' | 'degree'>> & {
    metadata?: NodeFacts | null;
  };

export type GraphEdge = Pick<EdgeRecord, 'id' | 'source' | 'target' | 'type'> &
  Partial<Pick<EdgeRecord, 'label' | 'relation_type' | 'strength' | 'weight' | 'metadata'>>;

export interface GraphData {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export interface GraphFilter {
  visibleTypes: ReadonlySet<string>;
  visibleEdgeTypes: ReadonlySet<string>;
  tagId: string;
  relationType: string;
  starredOnly: boolean;
  staleOnly: boolean;
  minStrength: number;
  showIsolated: boolean;
}

export const DEFAULT_GRAPH_FILTER: GraphFilter = {
  visibleTypes: new Set(['self', 'person', 'organization', 'tag']),
  visibleEdgeTypes: new Set(['self_person', 'relationship', 'person_organization', 'person_tag']),
  tagId: '',
  relationType: '',
  starredOnly: false,
  staleOnly: false,
  minStrength: 1,
  showIsolated: true,
};

export const GRAPH_COLORS = {
  canvas: '#f8f7f4',
  grid: 'rgba(100, 116, 139, 0.16)',
  edge: 'rgba(100, 116, 139, 0.32)',
  edgeHover: 'rgba(37, 99, 235, 0.82)',
  edgeActive: 'rgba(37, 99, 235, 0.92)',
  // Edges while no node is chosen: light, so that the nodes read first.
  edgeQuiet: 'rgba(100, 116, 139, 0.2)',
  relationQuiet: 'rgba(37, 99, 235, 0.3)',
  self: '#0f172a',
  person: '#3b82f6',
  organization: '#10b981',
  project: '#8b5cf6',
  tag: '#94a3b8',
} as const;

export const GRAPH_FONT_FACE = 'Inter, ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, sans-serif';

function meta(node: GraphNode): NodeFacts {
  return node.metadata ?? {};
}

function metaText(node: GraphNode, key: 'bio' | 'organization_name'): string {
  return meta(node)[key] ?? '';
}

function isTrue(node: GraphNode, key: 'is_starred' | 'is_stale_90d'): boolean {
  return meta(node)[key] === true;
}

export function typeColor(type: string): string {
  switch (type) {
    case 'self':
      return GRAPH_COLORS.self;
    case 'person':
      return GRAPH_COLORS.person;
    case 'organization':
      return GRAPH_COLORS.organization;
    case 'project':
      return GRAPH_COLORS.project;
    default:
      return GRAPH_COLORS.tag;
  }
}

// A focus id is either a node's own id or the short form "type-ref_id" other views send.
export function findGraphNode(nodes: readonly GraphNode[], id: string): GraphNode | undefined {
  const exact = nodes.find((node) => node.id === id);
  if (exact) return exact;
  const dash = id.indexOf('-');
  if (dash < 1) return undefined;
  const type = id.slice(0, dash);
  const rest = id.slice(dash + 1);
  if (!/^\d+$/.test(rest)) return undefined;
  const n = Number(rest);
  if (!Number.isSafeInteger(n) || n <= 0) return undefined;
  return nodes.find((node) => node.type === type && node.ref_id === n);
}

// The strength a relationship edge is filtered by: its own, else its weight, else 1.
export function edgeStrength(edge: GraphEdge): number {
  for (const value of [edge.strength, edge.weight]) {
    if (typeof value === 'number' && Number.isFinite(value)) return value;
  }
  return 1;
}

// Repeated references give repeated edges with the same id; the network's data set refuses
// a second item with an id it holds, so only the first of them is kept.
export function filterGraph(nodes: readonly GraphNode[], edges: readonly GraphEdge[], filter: GraphFilter): GraphData {
  return runSteps(filterSteps(nodes, edges, filter));
}

// Items gone through between two yields of a step.
const STEP_ITEMS = 2_000;

function* filterSteps(nodes: readonly GraphNode[], edges: readonly GraphEdge[], filter: GraphFilter): Steps<GraphData> {
  const tagNumber = filter.tagId === '' ? null : Number(filter.tagId);
  const firstPass = new Map<string, GraphNode>();
  let count = 0;
  for (const node of nodes) {
    if (++count % STEP_ITEMS === 0) yield;
    if (!filter.visibleTypes.has(node.type)) continue;
    if (node.type === 'person') {
      if (filter.starredOnly && !isTrue(node, 'is_starred')) continue;
      if (filter.staleOnly && !isTrue(node, 'is_stale_90d')) continue;
    }
    if (tagNumber !== null) {
      if (node.type === 'person') {
        const ids = meta(node).tag_ids;
        if (!ids || !ids.includes(tagNumber)) continue;
      } else if (node.type === 'tag') {
        if (node.ref_id !== tagNumber) continue;
      }
    }
    firstPass.set(node.id, node);
  }

  // Organizations and tags stay only while a kept person is joined to them.
  const anchored = new Set<string>();
  for (const edge of edges) {
    if (++count % STEP_ITEMS === 0) yield;
    if (edge.type !== 'person_organization' && edge.type !== 'person_tag') continue;
    const wanted = edge.type === 'person_organization' ? 'organization' : 'tag';
    const source = firstPass.get(edge.source);
    const target = firstPass.get(edge.target);
    if (!source || !target) continue;
    if (source.type === 'person' && target.type === wanted) anchored.add(target.id);
    if (target.type === 'person' && source.type === wanted) anchored.add(source.id);
  }
  const kept = new Set<string>();
  for (const node of firstPass.values()) {
    if (++count % STEP_ITEMS === 0) yield;
    if ((node.type === 'organization' || node.type === 'tag') && !anchored.has(node.id)) continue;
    kept.add(node.id);
  }

  const keptEdges: GraphEdge[] = [];
  const edgeIds = new Set<string>();
  const touched = new Set<string>();
  for (const edge of edges) {
    if (++count % STEP_ITEMS === 0) yield;
    if (!kept.has(edge.source) || !kept.has(edge.target)) continue;
    if (!filter.visibleEdgeTypes.has(edge.type)) continue;
    if (edge.type === 'relationship') {
      if (edgeStrength(edge) < filter.minStrength) continue;
      if (filter.relationType !== '' && edge.relation_type !== filter.relationType) continue;
    }
    if (edgeIds.has(edge.id)) continue;
    edgeIds.add(edge.id);
    keptEdges.push(edge);
    touched.add(edge.source);
    touched.add(edge.target);
  }
  yield;
  const keptNodes = nodes.filter((node) => kept.has(node.id) && (filter.showIsolated || touched.has(node.id)));
  return { nodes: keptNodes, edges: keptEdges };
}

export interface GraphSearchResult {
  node: GraphNode;
  reason: string;
}

export const GRAPH_SEARCH_LIMIT = 8;

export function searchGraphNodes(nodes: readonly GraphNode[], query: string): GraphSearchResult[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [];
  const results: GraphSearchResult[] = [];
  for (const node of nodes) {
    const fields: [string, string][] = [
      [node.label ?? '', '名称匹配'],
      [node.title ?? '', '标题匹配'],
      [metaText(node, 'bio'), '档案匹配'],
      [Array.isArray(node.tags) ? node.tags.join(' ') : '', '标签匹配'],
      [metaText(node, 'organization_name'), '组织匹配'],
    ];
    const hit = fields.find(([text]) => text !== '' && text.toLowerCase().includes(needle));
    if (!hit) continue;
    results.push({ node, reason: hit[1] });
    if (results.length === GRAPH_SEARCH_LIMIT) break;
  }
  return results;
}

export function graphNodeRadius(type: string, importance: number, degree: number): number {
  switch (type) {
    case 'self':
      return Math.min(76, 62 + Math.min(degree, 8));
    case 'person':
      return Math.min(56, 36 + 2 * importance + Math.min(degree, 8));
    case 'organization':
      return Math.min(42, 26 + Math.min(degree, 8));
    case 'project':
      return Math.min(48, 34 + Math.min(degree, 6));
    default:
      return Math.min(28, 18 + Math.min(degree, 5));
  }
}

export function graphNodeSize(node: GraphNode): number {
  const importance = meta(node).importance ?? 3;
  const degree = typeof node.degree === 'number' ? node.degree : 0;
  const floor = node.type === 'self' ? 34 : node.type === 'tag' ? 16 : 20;
  return Math.max(floor, graphNodeRadius(node.type, importance, degree) / 1.65);
}

function fillColor(node: GraphNode, circleColorMode: boolean): string {
  let color = node.color;
  if (circleColorMode && node.type === 'person') {
    const first = meta(node).tag_colors?.[0];
    if (typeof first === 'string') color = first;
  }
  return typeof color === 'string' && color !== '' ? color : typeColor(node.type);
}

// What a person's ring says, as the legend names it: not contacted for three months, else
// starred; other nodes and other persons have no ring.
export type GraphRing = 'stale' | 'starred' | null;

export const RING_LEGEND: Record<'stale' | 'starred', { color: string; label: string }> = {
  stale: { color: '#ef4444', label: '超过3个月未联系' },
  starred: { color: '#f59e0b', label: '标星密友' },
};

export function ringOf(node: GraphNode): GraphRing {
  if (node.type !== 'person') return null;
  if (isTrue(node, 'is_stale_90d')) return 'stale';
  if (isTrue(node, 'is_starred')) return 'starred';
  return null;
}

// The rings the drawn nodes wear, in the legend's order.
export function ringsShown(nodes: readonly GraphNode[]): ('stale' | 'starred')[] {
  let stale = false;
  let starred = false;
  for (const node of nodes) {
    const ring = ringOf(node);
    if (ring === 'stale') stale = true;
    else if (ring === 'starred') starred = true;
    if (stale && starred) break;
  }
  return [...(stale ? (['stale'] as const) : []), ...(starred ? (['starred'] as const) : [])];
}

export interface GraphNodeStyle {
  id: string;
  label: string;
  shape: 'dot' | 'circularImage';
  image?: string;
  size: number;
  color: {
    background: string;
    border: string;
    highlight: { background: string; border: string };
    hover: { background: string; border: string };
  };
  borderWidth: number;
  borderWidthSelected: number;
  font: { color: string; size: number; face: string; strokeWidth: number; strokeColor: string };
  shadow: { enabled: boolean; color?: string; size?: number; x?: number; y?: number };
  opacity: number;
}

// Label ink and its outline on the light canvas, and on the dark one (where dark text in a
// white outline would read as a row of white patches).
const INK = {
  light: { detail: 'rgba(31,41,55,0.92)', overview: 'rgba(31,41,55,0.78)', outline: 'rgba(255,255,255,0.9)' },
  dark: { detail: 'rgba(226,232,240,0.92)', overview: 'rgba(226,232,240,0.78)', outline: 'rgba(12,25,41,0.9)' },
};

export function styleGraphNode(
  node: GraphNode,
  avatarMode: boolean,
  circleColorMode: boolean,
  zoomLevel: ZoomLevel = 'overview',
  dark = false,
): GraphNodeStyle {
  const ink = dark ? INK.dark : INK.light;
  const detail = zoomLevel === 'detail';
  const fill = fillColor(node, circleColorMode);
  const person = node.type === 'person';
  const ring = ringOf(node);
  const border = ring ? RING_LEGEND[ring].color : '#ffffff';
  const borderWidth = ring ? (detail ? 3 : 2.5) : 1.5;
  const image =
    avatarMode && (node.type === 'self' || person) && node.avatar
      ? (resolveAvatarImage(node.avatar) ?? undefined)
      : undefined;
  const self = node.type === 'self';
  return {
    id: node.id,
    label: node.label ?? '',
    shape: image ? 'circularImage' : 'dot',
    ...(image ? { image } : {}),
    size: graphNodeSize(node),
    color: {
      background: fill,
      border,
      highlight: { background: fill, border: '#ffffff' },
      hover: { background: fill, border },
    },
    borderWidth,
    borderWidthSelected: borderWidth + 1,
    font: {
      color: detail ? ink.detail : ink.overview,
      size: detail ? (self ? 15 : 13) : self ? 14 : 12,
      face: GRAPH_FONT_FACE,
      strokeWidth: detail ? 4 : 3,
      strokeColor: ink.outline,
    },
    shadow:
      detail && (self || person)
        ? { enabled: true, color: 'rgba(15,23,42,0.18)', size: 12, x: 0, y: 4 }
        : { enabled: false },
    opacity: 1,
  };
}

export interface GraphEdgeStyle {
  id: string;
  from: string;
  to: string;
  label?: string;
  width: number;
  color: { color: string; hover: string; highlight: string; opacity: number };
  font: { color: string; size: number; align: 'middle'; strokeWidth: number; strokeColor: string };
  dashes: boolean;
  smooth: { enabled: boolean; type: 'dynamic'; roundness: number };
  arrows: { to: { enabled: false } };
}

// The text an edge shows: a relationship's own label, else its type; other edges show none.
export function edgeLabel(edge: GraphEdge): string | undefined {
  return edge.type === 'relationship' ? edge.label || edge.relation_type || undefined : undefined;
}

export function styleGraphEdge(edge: GraphEdge, dark = false): GraphEdgeStyle {
  const relationship = edge.type === 'relationship';
  const label = edgeLabel(edge);
  const strength = typeof edge.strength === 'number' ? edge.strength : 2;
  return {
    id: edge.id,
    from: edge.source,
    to: edge.target,
    ...(label ? { label } : {}),
    width: relationship ? Math.max(1.5, strength) : 1.2,
    color: {
      color: relationship ? GRAPH_COLORS.edgeActive : GRAPH_COLORS.edge,
      hover: GRAPH_COLORS.edgeHover,
      highlight: GRAPH_COLORS.edgeHover,
      opacity: 1,
    },
    font: dark
      ? {
          color: 'rgba(226,232,240,0.7)',
          size: 11,
          align: 'middle',
          strokeWidth: 4,
          strokeColor: 'rgba(12,25,41,0.82)',
        }
      : {
          color: 'rgba(31,41,55,0.7)',
          size: 11,
          align: 'middle',
          strokeWidth: 4,
          strokeColor: 'rgba(255,255,255,0.82)',
        },
    dashes: edge.type === 'person_tag',
    smooth: { enabled: true, type: 'dynamic', roundness: 0.22 },
    arrows: { to: { enabled: false } },
  };
}

// The active node and every node joined to it by a displayed edge.
export function graphNeighbourhood(edges: readonly GraphEdge[], activeId: string): Set<string> {
  const around = new Set<string>([activeId]);
  for (const edge of edges) {
    if (edge.source === activeId) around.add(edge.target);
    else if (edge.target === activeId) around.add(edge.source);
  }
  return around;
}

// How emphasis draws a node or an edge: no active node, inside the active node's
// neighbourhood (for an edge: touching the active node), or outside it.
export type NodeLook = 'plain' | 'in' | 'out';
export type EdgeLook = NodeLook;

// What the drawn graph shows besides the nodes' own styles.
export interface GraphEmphasis {
  activeId: string | null;
  zoomLevel: ZoomLevel;
}

// The drawn graph with each node's edges, built once per drawing so that moving the
// emphasis from one node to another looks only at the two neighbourhoods.
export interface GraphIncidence {
  nodeIds: readonly string[];
  edges: readonly GraphEdge[];
  edgesOf: Pick<ReadonlyMap<string, readonly GraphEdge[]>, 'get'>;
}

export interface EmphasisChanges {
  // The nodes whose look changes, with the new look; with `zoomChanged`, every node.
  nodes: Map<string, NodeLook>;
  // The edges whose look changes, with the new look.
  edges: Map<string, EdgeLook>;
  zoomChanged: boolean;
}

export function graphIncidence(nodeIds: readonly string[], edges: readonly GraphEdge[]): GraphIncidence {
  const edgesOf = new Map<string, GraphEdge[]>();
  const add = (id: string, edge: GraphEdge) => {
    const list = edgesOf.get(id);
    if (list) list.push(edge);
    else edgesOf.set(id, [edge]);
  };
  for (const edge of edges) {
    add(edge.source, edge);
    if (edge.target !== edge.source) add(edge.target, edge);
  }
  return { nodeIds, edges, edgesOf };
}

function neighbourhoodOf(graph: GraphIncidence, activeId: string | null): Set<string> | null {
  return activeId === null ? null : graphNeighbourhood(graph.edgesOf.get(activeId) ?? [], activeId);
}

export interface EmphasisLooks {
  node: (id: string) => NodeLook;
  edge: (edge: GraphEdge) => EdgeLook;
}

// How each item is drawn while `activeId` is the active node (or none is).
export function emphasisLooks(graph: GraphIncidence, activeId: string | null): EmphasisLooks {
  return looksAround(neighbourhoodOf(graph, activeId), activeId);
}

function looksAround(around: Set<string> | null, activeId: string | null): EmphasisLooks {
  return {
    node: (id) => (around ? (around.has(id) ? 'in' : 'out') : 'plain'),
    edge: (edge) => (activeId === null ? 'plain' : edge.source === activeId || edge.target === activeId ? 'in' : 'out'),
  };
}

// The items a change of emphasis restyles. Between two active nodes only their
// neighbourhoods and their edges can change; to or from no active node every node and
// every edge does.
export function emphasisChanges(graph: GraphIncidence, before: GraphEmphasis, after: GraphEmphasis): EmphasisChanges {
  const zoomChanged = before.zoomLevel !== after.zoomLevel;
  const nodes = new Map<string, NodeLook>();
  const edges = new Map<string, EdgeLook>();
  if (!zoomChanged && before.activeId === after.activeId) return { nodes, edges, zoomChanged };
  const wasAround = neighbourhoodOf(graph, before.activeId);
  const nowAround = neighbourhoodOf(graph, after.activeId);
  const was = looksAround(wasAround, before.activeId);
  const now = looksAround(nowAround, after.activeId);
  const nodeIds = !zoomChanged && wasAround && nowAround ? new Set([...wasAround, ...nowAround]) : graph.nodeIds;
  for (const id of nodeIds) {
    const look = now.node(id);
    if (zoomChanged || look !== was.node(id)) nodes.set(id, look);
  }
  const edgeList =
    before.activeId !== null && after.activeId !== null
      ? [...(graph.edgesOf.get(before.activeId) ?? []), ...(graph.edgesOf.get(after.activeId) ?? [])]
      : graph.edges;
  for (const edge of edgeList) {
    const look = now.edge(edge);
    if (look !== was.edge(edge)) edges.set(edge.id, look);
  }
  return { nodes, edges, zoomChanged };
}

// A part of the canvas, in the network's coordinates.
export interface CanvasArea {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Whether the box spanned by two points (a node: the same point twice; an edge: its two
// ends) meets the area.
export function meetsArea(area: CanvasArea, x1: number, y1: number, x2 = x1, y2 = y1): boolean {
  return (
    Math.max(x1, x2) >= area.left &&
    Math.min(x1, x2) <= area.right &&
    Math.max(y1, y2) >= area.top &&
    Math.min(y1, y2) <= area.bottom
  );
}

// Whether the straight line from (x1, y1) to (x2, y2) passes within `margin` of the area
// (clipped against it, so a long edge whose ends lie on two sides of it still counts and
// one that passes by a corner does not).
export function segmentMeetsArea(
  area: CanvasArea,
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  margin = 0,
): boolean {
  const dx = x2 - x1;
  const dy = y2 - y1;
  let enter = 0;
  let leave = 1;
  const within = (p: number, q: number): boolean => {
    if (p === 0) return q >= 0;
    const t = q / p;
    if (p < 0) {
      if (t > leave) return false;
      if (t > enter) enter = t;
    } else {
      if (t < enter) return false;
      if (t < leave) leave = t;
    }
    return true;
  };
  return (
    within(-dx, x1 - (area.left - margin)) &&
    within(dx, area.right + margin - x1) &&
    within(-dy, y1 - (area.top - margin)) &&
    within(dy, area.bottom + margin - y1)
  );
}

// Labels are drawn only when they can be read: the network leaves out a label whose letters
// are less than READABLE_LABEL_PX - 1 pixels high on screen and fades it in up to
// READABLE_LABEL_PX. The labels of the active node's neighbourhood are drawn large enough
// to be read at any zoom.
export const READABLE_LABEL_PX = 8;

export function labelShown(fontSize: number, scale: number): boolean {
  return fontSize * scale >= READABLE_LABEL_PX - 1;
}

export function labelSize(base: number, look: NodeLook, scale: number): number {
  if (look !== 'in' || !(scale > 0)) return base;
  return Math.max(base, Math.ceil(READABLE_LABEL_PX / scale));
}

function baseLabelSize(zoomLevel: ZoomLevel, self: boolean): number {
  return zoomLevel === 'detail' ? (self ? 15 : 13) : self ? 14 : 12;
}

// What emphasis changes of a node's style: its opacity and its label's ink and size. A
// restyle that changes nothing else sends only these.
export function nodeEmphasis(
  look: NodeLook,
  zoomLevel: ZoomLevel = 'overview',
  dark = false,
  self = false,
  scale = 1,
): { opacity: number; font: { color: string; size: number } } {
  const size = labelSize(baseLabelSize(zoomLevel, self), look, scale);
  if (look === 'plain') {
    const ink = dark ? INK.dark : INK.light;
    return { opacity: 1, font: { color: zoomLevel === 'detail' ? ink.detail : ink.overview, size } };
  }
  const inside = look === 'in';
  const color = dark ? (inside ? '#f1f5f9' : 'rgba(226,232,240,0.14)') : inside ? '#1f2937' : 'rgba(31,41,55,0.14)';
  return { opacity: inside ? 1 : 0.18, font: { color, size } };
}

export function emphasizeNode(style: GraphNodeStyle, inside: boolean, dark = false, scale = 1): GraphNodeStyle {
  const { opacity, font } = nodeEmphasis(inside ? 'in' : 'out', 'overview', dark, false, scale);
  return {
    ...style,
    opacity,
    font: { ...style.font, color: font.color, size: labelSize(style.font.size, inside ? 'in' : 'out', scale) },
  };
}

export function dimEdge(style: GraphEdgeStyle, dark = false): GraphEdgeStyle {
  return {
    ...style,
    width: 0.5,
    color: { ...style.color, color: 'rgba(148,163,184,0.18)', opacity: 0.16 },
    font: { ...style.font, color: dark ? 'rgba(226,232,240,0.12)' : 'rgba(31,41,55,0.12)' },
  };
}

// An edge while no node is chosen: thin and light, a relationship a little stronger than
// the rest.
export function quietEdge(style: GraphEdgeStyle, relationship: boolean): GraphEdgeStyle {
  return {
    ...style,
    width: relationship ? 1 : 0.8,
    color: { ...style.color, color: relationship ? GRAPH_COLORS.relationQuiet : GRAPH_COLORS.edgeQuiet },
  };
}

// An edge in the look emphasis gives it: light with no node chosen, in full (its label
// large enough to read) when it touches the chosen node, dimmed otherwise.
export function edgeLookStyle(edge: GraphEdge, look: EdgeLook, dark = false, scale = 1): GraphEdgeStyle {
  const style = styleGraphEdge(edge, dark);
  if (look === 'plain') return quietEdge(style, edge.type === 'relationship');
  if (look === 'out') return dimEdge(style, dark);
  return { ...style, font: { ...style.font, size: labelSize(style.font.size, 'in', scale) } };
}

// The size of the next part of some work done a part at a time, from how long the last part
// of `size` items took: about `budgetMs` worth, at most twice the last, within [least, most].
export function partFor(size: number, ms: number, budgetMs: number, least: number, most: number): number {
  const wanted = ms > 0 ? Math.round((size * budgetMs) / ms) : size * 2;
  return Math.max(least, Math.min(most, wanted, size * 2));
}

// How far a large graph's drawing has come, in percent, as shown while it runs: its items
// handed to the network (half of it, when there are any to hand over) and the layout's
// iterations. It stays below 100 until the graph is drawn laid out.
export interface LayoutProgress {
  handed: number;
  items: number;
  iteration: number;
  iterations: number;
}

export function layoutPercent({ handed, items, iteration, iterations }: LayoutProgress): number {
  const share = items > 0 ? 0.5 : 0;
  const done = share * (handed / Math.max(1, items)) + (1 - share) * (iteration / Math.max(1, iterations));
  return Math.max(0, Math.min(99, Math.floor(100 * done)));
}

// The progress a drawing shows. A graph laid out in the worker shows it from the render that
// asks for the graph (a click on "绘制全部", a filter change): its network is made in the
// effect after that render, in the same task, and the progress that effect reports was drawn
// only in a task after it, the line gone meanwhile (a twentieth of a second in the window on a
// quiet machine, a second under load). `made` says whether the network of this render's graph
// is made; until it is, a graph the network settles itself shows none.
export function progressShown(made: boolean, mode: LayoutMode, reported: number | null): number | null {
  if (made) return reported;
  return mode === 'precomputed' ? 0 : null;
}

// Graphs with more nodes than this are laid out in a worker and drawn without physics,
// with straight edges: the network's own physics, with a body per curved edge, settles a
// few hundred nodes in the page's thread in tasks of hundreds of milliseconds each (and a
// thousand in tens of seconds). Smaller graphs keep the network's physics and curves.
export const WORKER_LAYOUT_NODES = 150;

export type LayoutMode = 'physics' | 'precomputed';

// The order the network is handed the nodes in: it draws them in that order and, where
// several lie under the pointer, picks the last. The owner goes last, so that a person laid
// over it neither hides it nor takes its clicks.
export function drawingOrder(nodes: readonly GraphNode[]): number[] {
  const order: number[] = [];
  const owners: number[] = [];
  nodes.forEach((node, index) => (node.type === 'self' ? owners : order).push(index));
  return order.concat(owners);
}

export function layoutModeFor(nodeCount: number): LayoutMode {
  return nodeCount > WORKER_LAYOUT_NODES ? 'precomputed' : 'physics';
}

const PROJECT_EDGE_TYPES = ['project_person', 'project_organization', 'project_tag'];

// The filter that shows a node the user asked to see (a focus from another view): a
// project, hidden by default, is shown with its edges to its members; a filter that shows
// the node already is kept as it is.
export function filterShowing(filter: GraphFilter, node: GraphNode): GraphFilter {
  if (filter.visibleTypes.has(node.type)) return filter;
  const visibleTypes = new Set(filter.visibleTypes);
  visibleTypes.add(node.type);
  const visibleEdgeTypes = new Set(filter.visibleEdgeTypes);
  if (node.type === 'project') for (const type of PROJECT_EDGE_TYPES) visibleEdgeTypes.add(type);
  return { ...filter, visibleTypes, visibleEdgeTypes };
}

// Above this many nodes the network's own physics (and its improved layout) blocks the page
// for many seconds, and every redraw costs as much as its edges: such a graph is laid out
// off the page's thread and drawn from its most connected part.
export const LARGE_GRAPH_NODES = 2000;
export const DRAWN_NODE_LIMIT = 800;

export function isLargeGraph(graph: GraphData): boolean {
  return graph.nodes.length > LARGE_GRAPH_NODES;
}

// The part of a graph drawn first: the `limit` nodes with the most edges in it (ties in
// graph order), always with the `keep` nodes, and the edges among them, both in graph order.
export function mostConnectedPart(
  graph: GraphData,
  limit: number,
  keep: readonly (string | null | undefined)[],
): GraphData {
  return runSteps(mostConnectedSteps(graph, limit, keep));
}

function* mostConnectedSteps(
  graph: GraphData,
  limit: number,
  keep: readonly (string | null | undefined)[],
): Steps<GraphData> {
  if (graph.nodes.length <= limit) return graph;
  const degree = new Map<string, number>();
  let count = 0;
  for (const edge of graph.edges) {
    if (++count % STEP_ITEMS === 0) yield;
    degree.set(edge.source, (degree.get(edge.source) ?? 0) + 1);
    degree.set(edge.target, (degree.get(edge.target) ?? 0) + 1);
  }
  const order = graph.nodes.map((node, index) => ({ id: node.id, index, degree: degree.get(node.id) ?? 0 }));
  yield;
  order.sort((a, b) => b.degree - a.degree || a.index - b.index);
  yield;
  const chosen = new Set<string>();
  const present = new Set(graph.nodes.map((node) => node.id));
  for (const id of keep) if (id && present.has(id)) chosen.add(id);
  for (const entry of order) {
    if (chosen.size >= limit) break;
    chosen.add(entry.id);
  }
  const nodes = graph.nodes.filter((node) => chosen.has(node.id));
  const edges: GraphEdge[] = [];
  for (const edge of graph.edges) {
    if (++count % STEP_ITEMS === 0) yield;
    if (chosen.has(edge.source) && chosen.has(edge.target)) edges.push(edge);
  }
  return { nodes, edges };
}

// A graph's drawing made before the page renders it: the default filter's graph and, for a
// large graph, its most connected part, made in tasks of about this long while the answer is
// taken in. Made in the render that draws them, they were one task of a third of a second on
// the whole graph of ten thousand persons in the window on a quiet machine (seconds under load).
const AHEAD_TASK_MS = 30;
const filteredAhead = new WeakMap<readonly GraphNode[], { edges: readonly GraphEdge[]; graph: GraphData }>();
const partAhead = new WeakMap<GraphData, GraphData>();

export async function drawingAhead(graph: GraphData, budgetMs = AHEAD_TASK_MS): Promise<void> {
  // A graph that is not large is filtered in the render in a few milliseconds.
  if (!isLargeGraph(graph)) return;
  const filtered = await inTasks(filterSteps(graph.nodes, graph.edges, DEFAULT_GRAPH_FILTER), budgetMs);
  filteredAhead.set(graph.nodes, { edges: graph.edges, graph: filtered });
  if (isLargeGraph(filtered))
    partAhead.set(filtered, await inTasks(mostConnectedSteps(filtered, DRAWN_NODE_LIMIT, []), budgetMs));
}

// `filterGraph`, the graph made ahead when there is one for these records and filter.
export function filteredGraph(
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  filter: GraphFilter,
): GraphData {
  const ahead = filteredAhead.get(nodes);
  return ahead && ahead.edges === edges && filter === DEFAULT_GRAPH_FILTER
    ? ahead.graph
    : filterGraph(nodes, edges, filter);
}

// `mostConnectedPart`, the part made ahead when there is one for this graph.
export function drawnPart(graph: GraphData, limit: number, keep: readonly (string | null | undefined)[]): GraphData {
  const ahead = partAhead.get(graph);
  return ahead && limit === DRAWN_NODE_LIMIT && !keep.some(Boolean) ? ahead : mostConnectedPart(graph, limit, keep);
}

// A view of the network: the screen place of the canvas origin and the zoom.
export interface GraphViewPlace {
  x: number;
  y: number;
  scale: number;
}

// How a picture drawn at view `drawn` is drawn again to show view `now`, in the canvas's
// pixels (`pixelRatio` of them to a CSS pixel): scaled by `ratio` about the top left and
// moved by (x, y). A point of the graph at p was drawn at p · drawn.scale + drawn, and
// belongs at p · now.scale + now.
export function pictureMove(
  drawn: GraphViewPlace,
  now: GraphViewPlace,
  pixelRatio = 1,
): { ratio: number; x: number; y: number } {
  const ratio = now.scale / drawn.scale;
  return { ratio, x: (now.x - drawn.x * ratio) * pixelRatio, y: (now.y - drawn.y * ratio) * pixelRatio };
}
