// The two drawing libraries side by side on the same graph and the same positions (the
// worker's layout, computed before the clock starts): the time to the first frame that shows
// all nodes, and what the page's thread then does while the view is dragged and zoomed.
// Bundled by bench/graph_renderers.mjs and run in the browser under test.
import Graph from "graphology";
import Sigma from "sigma";
import { DataSet } from "vis-data";
import { Network } from "vis-network";
import {
  forceLayout,
  LARGE_LAYOUT_OPTIONS,
} from "../../frontend/src/views/graph/graphLayout";
import {
  DEFAULT_GRAPH_FILTER,
  edgeLookStyle,
  filterGraph,
  graphNodeSize,
  ringOf,
  RING_LEGEND,
  styleGraphNode,
  typeColor,
  type GraphData,
} from "../../frontend/src/views/graph/graphModel";

interface Drawn {
  // Resolves at the first frame drawn after `start`.
  frame: () => Promise<void>;
  onFrame: (listener: () => void) => void;
  hoverFirst: () => Promise<number>;
  destroy: () => void;
}

declare global {
  interface Window {
    benchGraph: (
      data: GraphData,
      renderer: string,
    ) => Promise<Record<string, number>>;
    benchFrames: number;
    benchDrawn: Drawn | null;
  }
}

function prepare(data: GraphData) {
  const graph = filterGraph(data.nodes, data.edges, DEFAULT_GRAPH_FILTER);
  const index = new Map(graph.nodes.map((node, i) => [node.id, i]));
  const pairs = new Int32Array(graph.edges.length * 2);
  graph.edges.forEach((edge, i) => {
    pairs[2 * i] = index.get(edge.source) ?? 0;
    pairs[2 * i + 1] = index.get(edge.target) ?? 0;
  });
  const positions = forceLayout(
    graph.nodes.length,
    pairs,
    LARGE_LAYOUT_OPTIONS,
  );
  return { graph, positions };
}

function drawVis(
  container: HTMLElement,
  graph: GraphData,
  positions: Float64Array,
): Drawn {
  // The page's own style of a large graph's node: a dot, no shadow, its label drawn only
  // when readable.
  const nodes = new DataSet(
    graph.nodes.map((node, i) => ({
      ...styleGraphNode(node, false, false, "overview", false),
      x: positions[2 * i],
      y: positions[2 * i + 1],
    })),
  );
  const edges = new DataSet(
    graph.edges.map((edge) => ({
      ...edgeLookStyle(edge, "plain"),
      smooth: false,
    })),
  );
  const network = new Network(container, { nodes, edges } as never, {
    physics: { enabled: false },
    layout: { improvedLayout: false },
    interaction: { hover: true, hideEdgesOnDrag: true, hideEdgesOnZoom: true },
    nodes: { scaling: { label: { enabled: false, drawThreshold: 8 } } },
    edges: {
      smooth: false,
      scaling: { label: { enabled: false, drawThreshold: 8 } },
    },
  });
  network.fit();
  return {
    frame: () =>
      new Promise((resolve) => network.once("afterDrawing", () => resolve())),
    onFrame: (listener) => network.on("afterDrawing", listener),
    hoverFirst: async () => 0,
    destroy: () => network.destroy(),
  };
}

function drawSigma(
  container: HTMLElement,
  graph: GraphData,
  positions: Float64Array,
  variant: string,
): Drawn {
  const g = new Graph({ multi: false, type: "undirected" });
  graph.nodes.forEach((node, i) => {
    const ring = ringOf(node);
    g.addNode(node.id, {
      x: positions[2 * i],
      // The screen's y grows downwards, sigma's upwards.
      y: -positions[2 * i + 1],
      size: graphNodeSize(node) / 6,
      color: ring ? RING_LEGEND[ring].color : typeColor(node.type),
      label: node.label,
    });
  });
  for (const edge of graph.edges) {
    if (g.hasEdge(edge.source, edge.target)) continue;
    g.addEdge(edge.source, edge.target, {
      size: 0.6,
      color:
        edge.type === "relationship"
          ? "rgba(37,99,235,0.3)"
          : "rgba(100,116,139,0.2)",
    });
  }
  let hovered: string | null = null;
  const neighbours = new Set<string>();
  const renderer = new Sigma(g, container, {
    hideEdgesOnMove: variant === "sigma-still",
    hideLabelsOnMove: variant === "sigma-still",
    labelRenderedSizeThreshold: 8,
    nodeReducer: (node, attributes) =>
      hovered && !neighbours.has(node)
        ? { ...attributes, color: "#e2e8f0", label: null }
        : attributes,
    edgeReducer: (edge, attributes) =>
      hovered && !g.hasExtremity(edge, hovered)
        ? { ...attributes, hidden: true }
        : attributes,
  });
  return {
    // The first frame is drawn within the constructor.
    frame: () =>
      new Promise((resolve) => requestAnimationFrame(() => resolve())),
    onFrame: (listener) => renderer.on("afterRender", listener),
    hoverFirst: async () => {
      let best = "";
      let most = -1;
      g.forEachNode((node) => {
        const degree = g.degree(node);
        if (degree > most) {
          most = degree;
          best = node;
        }
      });
      const t0 = performance.now();
      hovered = best;
      neighbours.clear();
      neighbours.add(best);
      g.forEachNeighbor(best, (other) => neighbours.add(other));
      renderer.refresh({ skipIndexation: true });
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const ms = performance.now() - t0;
      hovered = null;
      renderer.refresh({ skipIndexation: true });
      return ms;
    },
    destroy: () => renderer.kill(),
  };
}

window.benchGraph = async (data, variant) => {
  const container = document.getElementById("graph") as HTMLElement;
  const { graph, positions } = prepare(data);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const t0 = performance.now();
  const drawn = variant.startsWith("sigma")
    ? drawSigma(container, graph, positions, variant)
    : drawVis(container, graph, positions);
  await drawn.frame();
  const drawMs = performance.now() - t0;
  window.benchFrames = 0;
  drawn.onFrame(() => {
    window.benchFrames += 1;
  });
  window.benchDrawn = drawn;
  return {
    nodes: graph.nodes.length,
    edges: graph.edges.length,
    drawMs,
    hoverMs: await drawn.hoverFirst(),
  };
};
