// Runs the layout off the page's thread. Request: {count, edges, iterations, start?};
// answers {positions, done, iteration, total} every few frames while it runs (the page moves
// the nodes and shows the progress) and once at the end.
import { forceLayout, LARGE_LAYOUT_OPTIONS } from './graphLayout';

interface LayoutRequest {
  count: number;
  edges: Int32Array;
  iterations?: number;
  start?: Float64Array;
}

// Often enough for the nodes to move smoothly, seldom enough that the page's redraws of a
// large graph do not queue up.
const PROGRESS_MS = 150;

self.onmessage = (event: MessageEvent<LayoutRequest>) => {
  const { count, edges, iterations, start } = event.data;
  const options = { ...LARGE_LAYOUT_OPTIONS, iterations: iterations ?? LARGE_LAYOUT_OPTIONS.iterations };
  const total = options.iterations;
  let last = performance.now();
  const positions = forceLayout(count, edges, options, start, (iteration, current) => {
    const now = performance.now();
    if (now - last >= PROGRESS_MS && iteration < total) {
      last = now;
      self.postMessage({ positions: Float64Array.from(current), done: false, iteration, total });
    }
  });
  self.postMessage({ positions, done: true, iteration: total, total });
};
