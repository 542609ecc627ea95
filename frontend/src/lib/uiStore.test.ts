import { afterEach, describe, expect, it } from 'vitest';
import { applyAddress, navigate, useUiStore } from './uiStore';

afterEach(() => {
  useUiStore.setState({ activeRoute: 'today', graphFocus: null });
  window.history.replaceState(null, '', '/');
});

describe('uiStore navigation', () => {
  it('the root address becomes /today without a new entry', () => {
    const before = window.history.length;
    applyAddress();
    expect(window.location.pathname).toBe('/today');
    expect(window.history.length).toBe(before);
    expect(useUiStore.getState().activeRoute).toBe('today');
  });

  it('a focus in the address is taken without a new entry; a later address without one keeps it', () => {
    window.history.replaceState(null, '', '/graph?focus=abc&depth=2');
    const before = window.history.length;
    applyAddress();
    expect(useUiStore.getState()).toMatchObject({ activeRoute: 'graph', graphFocus: { nodeId: 'abc', depth: 2 } });
    expect(window.history.length).toBe(before);
    navigate('persons');
    expect(useUiStore.getState()).toMatchObject({ activeRoute: 'persons', graphFocus: { nodeId: 'abc', depth: 2 } });
    expect(window.location.pathname).toBe('/persons');
  });

  it('navigateToGraphFocus pushes an encoded address', () => {
    useUiStore.getState().navigateToGraphFocus('person:1 2');
    expect(window.location.pathname + window.location.search).toBe('/graph?focus=person%3A1%202&depth=1');
    expect(useUiStore.getState()).toMatchObject({
      activeRoute: 'graph',
      graphFocus: { nodeId: 'person:1 2', depth: 1 },
    });
  });

  it('an unknown address shows today and stays', () => {
    window.history.replaceState(null, '', '/settings');
    applyAddress();
    expect(useUiStore.getState().activeRoute).toBe('today');
    expect(window.location.pathname).toBe('/settings');
  });
});
