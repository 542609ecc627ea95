// Emphasis of a large graph worked out as it is drawn. Updating the data sets for a hover
// took every node and edge on screen through all of the network's options (a hover over a
// busy node of a thousand-node graph was a task of over half a second): instead the
// drawing gives each node and edge, from the active node, the opacity, width and colours
// emphasis asks for, writing them into the network's item only when they differ from what
// it holds. A hover is then one drawing.
import {
  edgeLookStyle,
  emphasisLooks,
  labelSize,
  nodeEmphasis,
  type EdgeLook,
  type EmphasisLooks,
  type GraphEdge,
  type GraphIncidence,
  type NodeLook,
  type ZoomLevel,
} from './graphModel';

// A label as the network keeps it: the font it draws with (a copy of the item's, with one
// more copy per bold or italic variant) and whether its lines must be measured again.
export interface DrawnLabel {
  fontOptions: { color: string; size: number } & Partial<Record<LabelVariant, { color?: string; size?: number }>>;
  labelDirty: boolean;
  // The lines measured, each a row of blocks that keep the colour they were measured in.
  lines?: { blocks?: { color: string }[] }[];
}

type LabelVariant = 'bold' | 'ital' | 'boldital';
const VARIANTS: readonly LabelVariant[] = ['bold', 'ital', 'boldital'];

export interface EmphasizedNode {
  id: string;
  options: { opacity?: number; font: { color: string; size: number } };
  labelModule: DrawnLabel;
}

export interface EmphasizedEdge {
  id: string;
  fromId: string;
  toId: string;
  options: { width: number; color: { color: string; opacity: number }; font: { color: string; size: number } };
  labelModule: DrawnLabel;
}

interface EdgeDrawn {
  width: number;
  color: string;
  opacity: number;
  fontColor: string;
  fontSize: number;
}

// What the drawing emphasizes: the active node, how its neighbourhood and the rest look, and
// the three looks of each kind of edge (see `edgeKind`), worked out when first drawn.
export interface DrawnEmphasis {
  activeId: string | null;
  looks: EmphasisLooks;
  zoomLevel: ZoomLevel;
  dark: boolean;
  edges: ReadonlyMap<string, GraphEdge>;
  edgeLooks: Map<string, Record<EdgeLook, EdgeDrawn>>;
}

// An edge's looks follow from whether it is a relationship and, if so, its strength: worked out
// per edge, the first drawing of a large graph's tens of thousands of edges made three styles
// of each, a task of over a hundred milliseconds.
function edgeKind(edge: GraphEdge): string {
  return edge.type === 'relationship' ? `r${typeof edge.strength === 'number' ? edge.strength : ''}` : '';
}

export function drawnEmphasis(
  incidence: GraphIncidence,
  edges: ReadonlyMap<string, GraphEdge>,
  activeId: string | null,
  zoomLevel: ZoomLevel,
  dark: boolean,
  before?: DrawnEmphasis,
): DrawnEmphasis {
  return {
    activeId,
    looks: emphasisLooks(incidence, activeId),
    zoomLevel,
    dark,
    edges,
    edgeLooks: before && before.dark === dark ? before.edgeLooks : new Map(),
  };
}

// A label whose size stays is given its new colour where its measured blocks keep it: marked to
// be measured again, every label of a large graph drawn by the network was measured anew at the
// first drawing after a hover (the drawing that starts a node's drag: half a second on L).
function setLabelFont(label: DrawnLabel, color: string, size: number) {
  const font = label.fontOptions;
  const recolour = !label.labelDirty && font.size === size && label.lines !== undefined;
  font.color = color;
  font.size = size;
  for (const variant of VARIANTS) {
    const own = font[variant];
    if (own) {
      own.color = color;
      own.size = size;
    }
  }
  if (recolour) {
    for (const line of label.lines ?? []) for (const block of line.blocks ?? []) block.color = color;
  } else {
    label.labelDirty = true;
  }
}

// The node looks of one drawing, by look and by whether the node is the owner's.
export type NodeLooks = (look: NodeLook, self: boolean) => { opacity: number; font: { color: string; size: number } };

export function nodeLooksAt(emphasis: DrawnEmphasis, scale: number): NodeLooks {
  const table = new Map<string, ReturnType<NodeLooks>>();
  return (look, self) => {
    const key = `${look}${self ? 's' : ''}`;
    let found = table.get(key);
    if (!found) {
      found = nodeEmphasis(look, emphasis.zoomLevel, emphasis.dark, self, scale);
      table.set(key, found);
    }
    return found;
  };
}

export function emphasizeDrawnNode(node: EmphasizedNode, looks: NodeLooks, emphasis: DrawnEmphasis, self: boolean) {
  const { opacity, font } = looks(emphasis.looks.node(node.id), self);
  const options = node.options;
  if (options.opacity === opacity && options.font.color === font.color && options.font.size === font.size) return;
  options.opacity = opacity;
  options.font.color = font.color;
  options.font.size = font.size;
  setLabelFont(node.labelModule, font.color, font.size);
}

function edgeLookOf(emphasis: DrawnEmphasis, edge: EmphasizedEdge): EdgeLook {
  const active = emphasis.activeId;
  if (active === null) return 'plain';
  return edge.fromId === active || edge.toId === active ? 'in' : 'out';
}

export function emphasizeDrawnEdge(edge: EmphasizedEdge, emphasis: DrawnEmphasis, scale: number) {
  const graphEdge = emphasis.edges.get(edge.id);
  if (!graphEdge) return;
  const kind = edgeKind(graphEdge);
  let drawn = emphasis.edgeLooks.get(kind);
  if (!drawn) {
    const of = (look: EdgeLook): EdgeDrawn => {
      const style = edgeLookStyle(graphEdge, look, emphasis.dark);
      return {
        width: style.width,
        color: style.color.color,
        opacity: style.color.opacity,
        fontColor: style.font.color,
        fontSize: style.font.size,
      };
    };
    drawn = { plain: of('plain'), in: of('in'), out: of('out') };
    emphasis.edgeLooks.set(kind, drawn);
  }
  const look = edgeLookOf(emphasis, edge);
  const want = drawn[look];
  const fontSize = labelSize(want.fontSize, look, scale);
  const { options } = edge;
  if (
    options.width === want.width &&
    options.color.color === want.color &&
    options.color.opacity === want.opacity &&
    options.font.color === want.fontColor &&
    options.font.size === fontSize
  )
    return;
  options.width = want.width;
  options.color.color = want.color;
  options.color.opacity = want.opacity;
  if (options.font.color !== want.fontColor || options.font.size !== fontSize) {
    options.font.color = want.fontColor;
    options.font.size = fontSize;
    setLabelFont(edge.labelModule, want.fontColor, fontSize);
  }
}
