// Emphasis of a large graph worked out as it is drawn. Updating the data sets for a hover
// took every node and edge on screen through all of the network's options (a hover over a
// busy node of a thousand-node graph was a task of over half a second): instead the
// drawing gives each node, from the active node, the opacity and label emphasis asks for,
// writing them into the network's node only when they differ from what it holds, and draws
// each edge in its look (see `collectEdges`). A hover is then one drawing.
import {
  emphasisLooks,
  nodeEmphasis,
  type EmphasisLooks,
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

// What the drawing emphasizes: the active node and how its neighbourhood and the rest look.
export interface DrawnEmphasis {
  activeId: string | null;
  looks: EmphasisLooks;
  zoomLevel: ZoomLevel;
  dark: boolean;
}

export function drawnEmphasis(
  incidence: GraphIncidence,
  activeId: string | null,
  zoomLevel: ZoomLevel,
  dark: boolean,
): DrawnEmphasis {
  return { activeId, looks: emphasisLooks(incidence, activeId), zoomLevel, dark };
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
