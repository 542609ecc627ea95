import { describe, expect, it } from 'vitest';
import { runSteps } from '../../lib/steps';
import { networkInputsSteps } from './graphCanvasBuilt';
import { edgeLines } from './graphEdgeLines';
import { seedPositions } from './graphLayout';
import type { GraphEdge, GraphNode } from './graphModel';

const node = (id: string, type: string, label = id): GraphNode => ({ id, type, label, ref_id: 0 }) as GraphNode;
const edge = (id: string, source: string, target: string): GraphEdge => ({ id, source, target, type: 'relationship' });

// The owner first, a person listed twice (its second record last), and an edge listed twice.
const NODES = [node('me', 'self'), node('ann', 'person'), node('bob', 'person'), node('ann', 'person', 'Ann 2')];
const EDGES = [edge('me-ann', 'me', 'ann'), edge('ann-bob', 'ann', 'bob'), edge('me-ann', 'me', 'bob')];

describe('networkInputsSteps', () => {
  it.each([
    ['a graph laid out in the worker', true],
    ['a graph the network settles', false],
  ])('%s', (_name, precomputed) => {
    const inputs = runSteps(networkInputsSteps(NODES, EDGES, precomputed, 60));
    // the owner is drawn last, over the persons
    expect(inputs.order).toEqual([1, 2, 3, 0]);
    expect(inputs.nodeIds).toEqual(['me', 'ann', 'bob', 'ann']);
    // a record listed twice is found by its last place
    expect(inputs.byId.get('ann')?.label).toBe('Ann 2');
    expect(inputs.edgeById.get('me-ann')?.target).toBe('bob');
    expect(inputs.lines).toEqual(precomputed ? edgeLines(inputs.nodeIds, EDGES) : null);
    expect(inputs.seeds).toEqual(precomputed ? seedPositions(4, 60) : null);
  });

  it('gives the thread back in a graph of many records', () => {
    const nodes = Array.from({ length: 12_000 }, (_, i) => node(`n${i}`, 'person'));
    const edges = Array.from({ length: 20_000 }, (_, i) => edge(`e${i}`, `n${i % 12_000}`, `n${(i + 1) % 12_000}`));
    const steps = networkInputsSteps(nodes, edges, true, 60);
    let yields = 0;
    for (let step = steps.next(); !step.done; step = steps.next()) yields += 1;
    expect(yields).toBeGreaterThanOrEqual(8);
  });
});
