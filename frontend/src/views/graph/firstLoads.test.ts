import { afterEach, describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { installFakeBridge, removeFakeBridge } from '../../api/testBridge';
import { graphPageKey, startGraphLoads, wholeGraphQuery } from './firstLoads';

// The back end's recorded compact graph of one workspace.
const recorded = import.meta.glob<{ value: unknown }>('../../../../tests/app/*/replies/get_graph_compact.json', {
  eager: true,
  import: 'default',
});
const compact = Object.values(recorded)[0].value;

afterEach(() => {
  removeFakeBridge();
  window.history.replaceState(null, '', '/');
});

describe('the graph asks for its first answer as the window opens on it', () => {
  it.each([
    { name: 'the whole graph', address: '/graph', asked: ['get_graph'] },
    // a focused node's neighbourhood is the page's own question
    { name: 'not with a focus in the address', address: '/graph?focus=p1&depth=2', asked: [] },
  ])('$name', async ({ address, asked }) => {
    window.history.replaceState(null, '', address);
    const { bridge } = installFakeBridge(async () => compact);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 30_000 } } });
    startGraphLoads(client);
    expect(bridge.invoke.mock.calls.map(([command]) => command)).toEqual(asked);
    expect(bridge.invoke.mock.calls.map(([, args]) => args)).toEqual(asked.map(() => ({ form: 'compact' })));
  });

  it('under the key the page reads, so the page asks nothing more', async () => {
    window.history.replaceState(null, '', '/graph');
    const { bridge } = installFakeBridge(async () => compact);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 30_000 } } });
    startGraphLoads(client);
    expect(wholeGraphQuery().queryKey).toEqual(graphPageKey('global', null));
    const answer = await client.fetchQuery(wholeGraphQuery());
    expect(answer.graph.nodes.length).toBeGreaterThan(0);
    expect(answer.mode).toEqual({ type: 'global' });
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });
});
