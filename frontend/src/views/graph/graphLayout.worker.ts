// Runs the large-graph layout off the page's thread. Request: {count, edges, iterations,
// start?}; answers {positions, done} a few times while it runs and once at the end.
import { forceLayout, LARGE_LAYOUT_OPTIONS } from './graphLayout';

interface LayoutRequest {
  count: number;
  edges: Int32Array;
  iterations?: number;
  start?: Float64Array;
}

const PROGRESS_EVERY = 60;

self.onmessage = (event: MessageEvent<LayoutRequest>) => {
  const { count, edges, iterations, start } = event.data;
  const options = { ...LARGE_LAYOUT_OPTIONS, iterations: iterations ?? LARGE_LAYOUT_OPTIONS.iterations };
  const positions = forceLayout(count, edges, options, start, (iteration, current) => {
    if (iteration % PROGRESS_EVERY === 0 && iteration < options.iterations) {
      self.postMessage({ positions: Float64Array.from(current), done: false });
    }
  });
  self.postMessage({ positions, done: true });
};
