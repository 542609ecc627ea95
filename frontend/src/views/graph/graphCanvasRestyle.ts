// Restyles for emphasis and zoom level: what is on screen at once, the rest a part per task,
// applied to the network with only the work a restyle needs.
import {
  emphasisLooks,
  emphasizeNode,
  meetsArea,
  nodeEmphasis,
  segmentMeetsArea,
  styleGraphNode,
  type CanvasArea,
  type GraphEdge,
} from './graphModel';
import {
  edgeItem,
  withoutEvents,
  type Built,
  type EdgeItem,
  type EdgeRestyle,
  type NetworkInternals,
  type NodeItem,
} from './graphCanvasBuilt';

// Off-screen items restyled per task once what is on screen has been drawn. Each task
// also pays for the network going over all its items once, so smaller parts leave the
// page busy for longer after a hover (measured: a hover that follows within a few frames
// waited more with parts of 100 than of 200).
const RESTYLE_CHUNK = 200;
// Room around the screen, in pixels, as the network leaves it when it skips nodes off
// screen; and the half height of an edge's label, in the network's units.
const SCREEN_MARGIN = 20;
const EDGE_LABEL_MARGIN = 16;

// The part of the canvas on screen, in the network's units.
export function screenArea(built: Built): CanvasArea {
  const { network, container } = built;
  const from = network.DOMtoCanvas({ x: -SCREEN_MARGIN, y: -SCREEN_MARGIN });
  const to = network.DOMtoCanvas({
    x: container.clientWidth + SCREEN_MARGIN,
    y: container.clientHeight + SCREEN_MARGIN,
  });
  return { left: from.x, top: from.y, right: to.x, bottom: to.y };
}

// Brings the pending items to the emphasis shown: all of those on screen and `budget` of
// the others. Every network update costs the same whether or not the item is drawn, so
// the frame after a hover waits only for what it shows. A node is on screen when the box
// the network last drew it in (label included) meets the screen; an edge when its line
// does (a curved one may bow out by a quarter of its length).
export function restyleStep(built: Built, budget: number) {
  if (built.destroyed || (built.pendingNodes.size === 0 && built.pendingEdges.size === 0)) return;
  const { network } = built;
  const area = screenArea(built);
  const places = new Map<string, { x: number; y: number }>();
  const place = (id: string) => {
    let at = places.get(id);
    if (!at) {
      at = network.getPosition(id);
      places.set(id, at);
    }
    return at;
  };
  const curved = built.mode === 'physics';
  let spare = budget;
  let seen = false;
  const nodes: [string, boolean][] = [];
  for (const [id, whole] of built.pendingNodes) {
    const box = built.byId.has(id) ? network.getBoundingBox(id) : undefined;
    const visible = box !== undefined && meetsArea(area, box.left, box.top, box.right, box.bottom);
    if (!visible && spare <= 0) continue;
    if (visible) seen = true;
    else spare -= 1;
    nodes.push([id, whole]);
  }
  const edges: GraphEdge[] = [];
  for (const id of built.pendingEdges) {
    const edge = built.edgeById.get(id);
    let visible = false;
    if (edge && built.byId.has(edge.source) && built.byId.has(edge.target)) {
      const from = place(edge.source);
      const to = place(edge.target);
      const bow = curved ? Math.hypot(to.x - from.x, to.y - from.y) / 4 : 0;
      visible = segmentMeetsArea(area, from.x, from.y, to.x, to.y, EDGE_LABEL_MARGIN + bow);
    }
    if (!visible && spare <= 0) continue;
    if (visible) seen = true;
    else spare -= 1;
    if (edge) edges.push(edge);
    else built.pendingEdges.delete(id);
  }
  for (const [id] of nodes) built.pendingNodes.delete(id);
  for (const edge of edges) built.pendingEdges.delete(edge.id);

  const { activeId, zoomLevel } = built.shown;
  const looks = emphasisLooks(built.incidence, built.drawn ? null : activeId);
  const scale = network.getScale();
  // Each update carries only what emphasis changes unless the whole style is due: the
  // network parses every field it is given, item by item.
  const nodeUpdates: Partial<NodeItem>[] = [];
  for (const [id, whole] of nodes) {
    const node = built.byId.get(id);
    if (!node) continue;
    const look = looks.node(id);
    if (whole) {
      const plain = styleGraphNode(node, built.avatarMode, built.circleColorMode, zoomLevel, built.dark);
      nodeUpdates.push(look === 'plain' ? plain : emphasizeNode(plain, look === 'in', built.dark, scale));
    } else {
      // The network merges a partial font into the node's own.
      const { opacity, font } = nodeEmphasis(look, zoomLevel, built.dark, node.type === 'self', scale);
      nodeUpdates.push({ id, opacity, font: { ...font } } as Partial<NodeItem>);
    }
  }
  const edgeUpdates: EdgeRestyle[] = edges.map((edge) => {
    const style = edgeItem(edge, built.mode, looks.edge(edge), built.dark, scale);
    return { id: edge.id, width: style.width, color: style.color, font: style.font };
  });
  if (nodeUpdates.length || edgeUpdates.length) applyRestyle(built, nodeUpdates, edgeUpdates, seen);
  if ((built.pendingNodes.size || built.pendingEdges.size) && !built.restyleScheduled) {
    built.restyleScheduled = true;
    // After the frame that shows this step.
    requestAnimationFrame(() =>
      setTimeout(() => {
        built.restyleScheduled = false;
        restyleStep(built, RESTYLE_CHUNK);
      }, 0),
    );
  }
}

const keepEdgesConnected = () => undefined;

// Brings the network to a restyle's updates of the two data sets.
// - With the physics off the network redraws itself whole after each data-set update; a
//   restyle updates both sets, so their redraws are held back and, when it changed anything
//   on screen, one is asked for, which the next frame draws.
// - After every data-set update the network also reconnects all its edges, and a curved edge
//   resets the options of its support node as it does: with a few thousand curved edges that
//   is tens of milliseconds per update, more than the restyle itself. A restyle moves no
//   edge's ends, so that pass is left out.
// - An updated edge is taken through all of its options again (ends, curve, support node,
//   arrows) although a restyle changes only its width, colour and label colour: the edges
//   take just those, parsed as the network parses them. A hover dims a couple of thousand
//   curved edges on screen, and the full pass costs several times the frame.
export function applyRestyle(
  built: Built,
  nodeUpdates: Partial<NodeItem>[],
  edgeUpdates: EdgeRestyle[],
  draw: boolean,
) {
  const { body, renderer, edgesHandler } = built.network as unknown as NetworkInternals;
  // Held already while the network computes a layout: left so.
  const held = !renderer.allowRedraw;
  // A redraw asked for already (the network's own, for the hover) is still to come in the
  // next frame and draws this restyle too; letting redraws through again forgets it, and a
  // second request would draw that frame twice.
  const requested = renderer.redrawRequested;
  if (!held) body.emitter.emit('_blockRedraw');
  const { reconnectEdges, update } = edgesHandler;
  edgesHandler.reconnectEdges = keepEdgesConnected;
  edgesHandler.update = () => {
    for (const look of edgeUpdates) {
      const edge = body.edges[look.id];
      if (!edge) continue;
      edge.constructor.parseOptions(edge.options, look, true, edge.globalOptions);
      edge.updateLabelModule(look);
      edge._setInteractionWidths();
    }
  };
  try {
    // A restyle changes looks only: the network's pass over all its items is left out.
    if (nodeUpdates.length)
      withoutEvents(built, ['_dataUpdated'], () => built.nodeSet.update(nodeUpdates as NodeItem[]));
    if (edgeUpdates.length) built.edgeSet.update(edgeUpdates as EdgeItem[]);
  } finally {
    edgesHandler.reconnectEdges = reconnectEdges;
    edgesHandler.update = update;
    if (!held) {
      body.emitter.emit('_allowRedraw');
      if (requested) renderer.redrawRequested = true;
      else if (draw) body.emitter.emit('_requestRedraw');
    }
  }
}
