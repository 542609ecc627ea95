// How a large graph's network draws and points: edges stroked by look, the picture moved
// while the view moves, and the pointer looking for nodes only.
import { meetsArea, pictureTransform } from './graphModel';
import type { Built, DrawnEdge, NetworkInternals } from './graphCanvasBuilt';
import { screenArea } from './graphCanvasRestyle';

// The network strokes each edge on its own: tens of thousands of strokes made a large
// graph's every drawing a task of a second or more. Straight edges of one look (colour, width,
// dashes) are stroked together as one path instead, those off screen left out; their labels
// (drawn by the network only when readable) follow, and a loop is drawn by the network.
// Edges of one look no longer darken where they cross, which the light edges do not need.
export function strokeEdgesByLook(built: Built) {
  const { renderer, body } = built.network as unknown as NetworkInternals;
  renderer._drawEdges = (ctx) => {
    const area = screenArea(built);
    const looks = new Map<string, { color: string | CanvasGradient; width: number; dashed: boolean; line: number[] }>();
    const labelled: DrawnEdge[] = [];
    for (const id of body.edgeIndices) {
      const edge = body.edges[id];
      if (!edge || !edge.connected) continue;
      const { from, to } = edge;
      if (from === to) {
        edge.draw(ctx);
        continue;
      }
      if (!meetsArea(area, from.x, from.y, to.x, to.y)) continue;
      const values = edge.getFormattingValues();
      if (values.hidden) continue;
      const color = edge.edgeType.getColor(ctx, values);
      const dashed = values.dashes !== false;
      const key = typeof color === 'string' ? `${color}|${values.width}|${dashed}` : `${id}`;
      let look = looks.get(key);
      if (!look) {
        look = { color, width: values.width, dashed, line: [] };
        looks.set(key, look);
      }
      look.line.push(from.x, from.y, to.x, to.y);
      if (edge.options.label) labelled.push(edge);
    }
    for (const { color, width, dashed, line } of looks.values()) {
      ctx.strokeStyle = color;
      ctx.lineWidth = width;
      ctx.setLineDash(dashed ? EDGE_DASHES : []);
      ctx.beginPath();
      for (let i = 0; i < line.length; i += 4) {
        ctx.moveTo(line[i], line[i + 1]);
        ctx.lineTo(line[i + 2], line[i + 3]);
      }
      ctx.stroke();
    }
    ctx.setLineDash([]);
    for (const edge of labelled) edge.drawLabel(ctx, undefined);
  };
}

// The network's own dashes.
const EDGE_DASHES = [5, 5];

// At every pointer move the network looks for the node and then the edge under the pointer
// (and, a moment later, for an item with a tooltip), a drag's moves included: on a large
// graph that is tens of thousands of edges measured per move. The page uses only the node
// under the pointer, for hover and click, has no tooltips, and hovers nothing while a button
// is held.
export function pointAtNodesOnly(built: Built) {
  const { selectionHandler, interactionHandler } = built.network as unknown as NetworkInternals;
  const hoverObject = selectionHandler.hoverObject.bind(selectionHandler);
  selectionHandler.getEdgeAt = () => undefined;
  selectionHandler.hoverObject = (event, pointer) => {
    if (event.buttons === 0) hoverObject(event, pointer);
  };
  interactionHandler._checkShowPopup = () => undefined;
}

// While the user drags the view of a large graph or turns the wheel over it, the picture
// last drawn is moved and scaled with the view (a transform of the canvas element, done by
// the compositor) instead of being drawn again: the network draws every node at every frame,
// a few hundred milliseconds for ten thousand nodes on a slow machine, and a drag then moved
// by a few frames a second. The network draws the view afresh, and the transform is dropped
// in the same task, when the move ends (its own end of a drag, and the end of a zoom a
// quarter of a second after the last turn). Until then the parts of the view that were off
// the canvas stay empty, and a node dragged by the user is drawn as usual.
export function movePictureWithView(built: Built) {
  const { renderer, body, canvas } = built.network as unknown as NetworkInternals;
  const picture = canvas.frame.canvas;
  const draw = renderer._redraw;
  let drawnAt: { x: number; y: number; scale: number } | null = null;
  picture.style.transformOrigin = '0 0';
  renderer._redraw = (hidden?: boolean) => {
    const { translation, scale } = body.view;
    const moving = renderer.zooming || (renderer.dragging && built.movingView);
    if (drawnAt && moving && !hidden && renderer.allowRedraw) {
      renderer.redrawRequested = false;
      picture.style.transform = pictureTransform(drawnAt, { ...translation, scale });
      return;
    }
    if (!renderer.allowRedraw) return;
    picture.style.transform = '';
    const start = performance.now();
    draw.call(renderer, hidden);
    const end = performance.now();
    built.lastDrawing = { ms: end - start, end };
    if (!hidden) drawnAt = { x: translation.x, y: translation.y, scale };
  };
}
