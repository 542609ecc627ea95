// A force-directed layout for graphs too large for the network's own physics to settle
// without freezing the page: springs along edges, repulsion between all nodes approximated
// with a quadtree (Barnes–Hut), and a cooling step limit. Plain arithmetic over typed
// arrays, so it runs in a worker; the same input always gives the same positions.

export interface LayoutOptions {
  iterations: number;
  // The rest length of a spring, in the network's pixels.
  springLength: number;
  // Accuracy of the repulsion approximation: a cell is taken as one body when its size
  // divided by its distance is below theta.
  theta: number;
}

// As many iterations as the network's own stabilization spends before its first fit: with the
// same cooling from the same start, 240 of them took the worker half as long again on the whole
// graph of ten thousand persons (some seven seconds of its time) for a picture the eye does not
// tell apart.
export const LARGE_LAYOUT_OPTIONS: LayoutOptions = { iterations: 160, springLength: 108, theta: 1.1 };

const GRAVITY = 1;

// Start positions: a sunflower spiral, nodes in the order given (callers put the most
// connected first, so hubs start in the middle).
export function seedPositions(count: number, spacing: number): Float64Array {
  const positions = new Float64Array(count * 2);
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < count; i++) {
    const r = spacing * Math.sqrt(i + 0.5);
    positions[2 * i] = r * Math.cos(i * golden);
    positions[2 * i + 1] = r * Math.sin(i * golden);
  }
  return positions;
}

// Quadtree cells in flat arrays: mass, centre of mass, bounds and four children (or a
// single body). Rebuilt on every iteration.
class QuadTree {
  private capacity = 0;
  size = 0;
  mass = new Float64Array(0);
  cx = new Float64Array(0);
  cy = new Float64Array(0);
  half = new Float64Array(0);
  // The square of a cell's side, for the test of whether it is far enough to take whole.
  side2 = new Float64Array(0);
  midX = new Float64Array(0);
  midY = new Float64Array(0);
  child = new Int32Array(0); // 4 per cell, -1 when empty
  body = new Int32Array(0); // the single body of a leaf, -1 otherwise

  private grow(need: number) {
    if (need <= this.capacity) return;
    const capacity = Math.max(need, this.capacity * 2, 64);
    const copy = <T extends Float64Array | Int32Array>(old: T, make: (n: number) => T, factor = 1) => {
      const next = make(capacity * factor);
      next.set(old);
      return next;
    };
    this.mass = copy(this.mass, (n) => new Float64Array(n));
    this.cx = copy(this.cx, (n) => new Float64Array(n));
    this.cy = copy(this.cy, (n) => new Float64Array(n));
    this.half = copy(this.half, (n) => new Float64Array(n));
    this.side2 = copy(this.side2, (n) => new Float64Array(n));
    this.midX = copy(this.midX, (n) => new Float64Array(n));
    this.midY = copy(this.midY, (n) => new Float64Array(n));
    this.child = copy(this.child, (n) => new Int32Array(n), 4);
    this.body = copy(this.body, (n) => new Int32Array(n));
    this.capacity = capacity;
  }

  private cell(midX: number, midY: number, half: number): number {
    this.grow(this.size + 1);
    const c = this.size++;
    this.mass[c] = 0;
    this.cx[c] = 0;
    this.cy[c] = 0;
    this.half[c] = half;
    this.side2[c] = half * 2 * (half * 2);
    this.midX[c] = midX;
    this.midY[c] = midY;
    this.child.fill(-1, 4 * c, 4 * c + 4);
    this.body[c] = -1;
    return c;
  }

  build(pos: Float64Array, count: number) {
    this.size = 0;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < count; i++) {
      minX = Math.min(minX, pos[2 * i]);
      maxX = Math.max(maxX, pos[2 * i]);
      minY = Math.min(minY, pos[2 * i + 1]);
      maxY = Math.max(maxY, pos[2 * i + 1]);
    }
    const half = Math.max(maxX - minX, maxY - minY, 1) / 2 + 1;
    const root = this.cell((minX + maxX) / 2, (minY + maxY) / 2, half);
    for (let i = 0; i < count; i++) this.insert(root, i, pos, 0);
  }

  private insert(start: number, i: number, pos: Float64Array, startDepth: number) {
    const x = pos[2 * i];
    const y = pos[2 * i + 1];
    let c = start;
    let depth = startDepth;
    for (;;) {
      const m = this.mass[c];
      this.cx[c] = (this.cx[c] * m + x) / (m + 1);
      this.cy[c] = (this.cy[c] * m + y) / (m + 1);
      this.mass[c] = m + 1;
      if (m === 0) {
        this.body[c] = i;
        return;
      }
      // Bodies at (almost) the same point share a leaf rather than splitting forever.
      if (depth > 40) return;
      const resident = this.body[c];
      if (resident >= 0) {
        this.body[c] = -1;
        this.place(c, resident, pos);
      }
      const q = (x >= this.midX[c] ? 1 : 0) + (y >= this.midY[c] ? 2 : 0);
      let next = this.child[4 * c + q];
      if (next < 0) {
        const h = this.half[c] / 2;
        next = this.cell(this.midX[c] + (q & 1 ? h : -h), this.midY[c] + (q & 2 ? h : -h), h);
        this.child[4 * c + q] = next;
        this.body[next] = i;
        this.mass[next] = 1;
        this.cx[next] = x;
        this.cy[next] = y;
        return;
      }
      c = next;
      depth++;
    }
  }

  // Moves a leaf's resident body one level down when a second body arrives.
  private place(c: number, i: number, pos: Float64Array) {
    const x = pos[2 * i];
    const y = pos[2 * i + 1];
    const q = (x >= this.midX[c] ? 1 : 0) + (y >= this.midY[c] ? 2 : 0);
    const h = this.half[c] / 2;
    const next = this.cell(this.midX[c] + (q & 1 ? h : -h), this.midY[c] + (q & 2 ? h : -h), h);
    this.child[4 * c + q] = next;
    this.body[next] = i;
    this.mass[next] = 1;
    this.cx[next] = x;
    this.cy[next] = y;
  }
}

// Lays out `count` nodes joined by `edges` (pairs of node indexes). `onStep` is called
// after every iteration with the iteration number; returning false stops early.
export function forceLayout(
  count: number,
  edges: Int32Array,
  options: LayoutOptions = LARGE_LAYOUT_OPTIONS,
  start?: Float64Array,
  onStep?: (iteration: number, positions: Float64Array) => boolean | void,
): Float64Array {
  const k = options.springLength;
  const pos = start ? Float64Array.from(start) : seedPositions(count, k * 0.6);
  if (count < 2) return pos;
  const fx = new Float64Array(count);
  const fy = new Float64Array(count);
  const stack = new Int32Array(4096);
  const tree = new QuadTree();
  const theta2 = options.theta * options.theta;
  const k2 = k * k;
  let temperature = k * Math.sqrt(count) * 0.1;
  const cooling = Math.pow(0.02, 1 / Math.max(1, options.iterations));

  for (let iteration = 1; iteration <= options.iterations; iteration++) {
    fx.fill(0);
    fy.fill(0);
    tree.build(pos, count);
    // The cells' arrays in locals: the loop below is nearly all of the layout's time.
    const { cx, cy, mass, body, child } = tree;
    const side2 = tree.side2;
    for (let i = 0; i < count; i++) {
      const x = pos[2 * i];
      const y = pos[2 * i + 1];
      let sx = 0;
      let sy = 0;
      let top = 0;
      stack[top++] = 0;
      while (top > 0) {
        const c = stack[--top];
        const dx = x - cx[c];
        const dy = y - cy[c];
        const d2 = dx * dx + dy * dy;
        const resident = body[c];
        if (resident >= 0 || side2[c] < theta2 * d2) {
          if (resident === i) continue;
          // Repulsion k²/d along the unit vector: k² · d / d².
          const f = (k2 * mass[c]) / (d2 > 1 ? d2 : 1);
          if (d2 === 0) {
            sx += f * ((i % 7) - 3) * 0.1;
            sy += f * ((i % 5) - 2) * 0.1;
          } else {
            sx += dx * f;
            sy += dy * f;
          }
          continue;
        }
        const first = 4 * c;
        for (let q = first; q < first + 4; q++) {
          const next = child[q];
          if (next >= 0 && top < stack.length) stack[top++] = next;
        }
      }
      fx[i] = sx;
      fy[i] = sy;
    }
    for (let e = 0; e < edges.length; e += 2) {
      const a = edges[e];
      const b = edges[e + 1];
      if (a === b) continue;
      const dx = pos[2 * b] - pos[2 * a];
      const dy = pos[2 * b + 1] - pos[2 * a + 1];
      const d = Math.sqrt(dx * dx + dy * dy) || 1;
      // Attraction d²/k along the unit vector: d · (dx/d) / k.
      const f = d / k;
      fx[a] += dx * f;
      fy[a] += dy * f;
      fx[b] -= dx * f;
      fy[b] -= dy * f;
    }
    // A pull to the middle keeps nodes that are joined to nothing drawn near the rest.
    for (let i = 0; i < count; i++) {
      fx[i] -= pos[2 * i] * GRAVITY;
      fy[i] -= pos[2 * i + 1] * GRAVITY;
      const f = Math.sqrt(fx[i] * fx[i] + fy[i] * fy[i]);
      if (f > 0) {
        const step = Math.min(f, temperature) / f;
        pos[2 * i] += fx[i] * step;
        pos[2 * i + 1] += fy[i] * step;
      }
    }
    temperature *= cooling;
    if (onStep && onStep(iteration, pos) === false) break;
  }
  return pos;
}
