// Placement of a project's local graph (360 × 230): the project in the middle, up to ten
// other nodes on a ring around it, the first at the top going clockwise.
import type { ProjectGraphEdge, ProjectGraphNode } from '../../api/records.generated';

export type LocalGraphNode = Pick<ProjectGraphNode, 'id' | 'type'> &
  Partial<Pick<ProjectGraphNode, 'label'>> & { color?: string | null };

export type LocalGraphEdge = Pick<ProjectGraphEdge, 'source' | 'target'> & Partial<Pick<ProjectGraphEdge, 'id'>>;

export interface PlacedNode {
  key: string;
  node: LocalGraphNode;
  x: number;
  y: number;
  radius: number;
  fill: string;
  label: string;
  centre: boolean;
}

export interface PlacedEdge {
  key: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export const LOCAL_GRAPH_WIDTH = 360;
export const LOCAL_GRAPH_HEIGHT = 230;
export const LOCAL_GRAPH_RING = 88;
export const LOCAL_GRAPH_MAX_OTHERS = 10;
const CENTRE = { x: 180, y: 115 };

function radiusOf(type: string): number {
  if (type === 'project') return 18;
  if (type === 'tag') return 9;
  return 13;
}

function fillOf(node: LocalGraphNode): string {
  if (node.type === 'project') return '#8b5cf6';
  if (node.type === 'person') return '#3b82f6';
  if (node.type === 'organization') return '#10b981';
  return node.color || '#64748b';
}

function place(node: LocalGraphNode, key: string, x: number, y: number, centre: boolean): PlacedNode {
  const label = Array.from(node.label ?? '')
    .slice(0, 8)
    .join('');
  return { key, node, x, y, radius: radiusOf(node.type), fill: fillOf(node), label, centre };
}

// The centre is always drawn, wherever it stands in the list; a node listed twice (a
// member named twice) is placed twice, and edges attach to the first placement of an id.
export function layoutLocalGraph(
  graph: { nodes?: LocalGraphNode[] | null; edges?: LocalGraphEdge[] | null } | null | undefined,
): {
  nodes: PlacedNode[];
  edges: PlacedEdge[];
} | null {
  const nodes = graph?.nodes ?? [];
  if (nodes.length === 0) return null;
  let centreIndex = nodes.findIndex((node) => node.type === 'project');
  if (centreIndex < 0) centreIndex = 0;
  const others = nodes
    .map((node, index) => ({ node, index }))
    .filter(({ index }) => index !== centreIndex)
    .slice(0, LOCAL_GRAPH_MAX_OTHERS);
  const placed: PlacedNode[] = [place(nodes[centreIndex], `n${centreIndex}`, CENTRE.x, CENTRE.y, true)];
  others.forEach(({ node, index }, i) => {
    const angle = (2 * Math.PI * i) / others.length - Math.PI / 2;
    const x = CENTRE.x + LOCAL_GRAPH_RING * Math.cos(angle);
    const y = CENTRE.y + LOCAL_GRAPH_RING * Math.sin(angle);
    placed.push(place(node, `n${index}`, Math.round(x * 100) / 100, Math.round(y * 100) / 100, false));
  });
  const byId = new Map<string, PlacedNode>();
  for (const item of placed) if (!byId.has(item.node.id)) byId.set(item.node.id, item);
  const edges: PlacedEdge[] = [];
  (graph?.edges ?? []).forEach((edge, index) => {
    const from = byId.get(edge.source);
    const to = byId.get(edge.target);
    if (from && to) edges.push({ key: `e${index}`, x1: from.x, y1: from.y, x2: to.x, y2: to.y });
  });
  return { nodes: placed, edges };
}
