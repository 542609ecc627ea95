import { describe, expect, it } from 'vitest';
import { routeFromAddress } from './routes';

describe('routeFromAddress', () => {
  const cases: { name: string; path: string; search?: string; expected: ReturnType<typeof routeFromAddress> }[] = [
    { name: 'the root becomes /today', path: '/', expected: { route: 'today', replaceWith: '/today' } },
    { name: 'a route', path: '/persons', search: '?new=true', expected: { route: 'persons' } },
    { name: 'a route reached only from views', path: '/reminders', expected: { route: 'reminders' } },
    { name: 'an unknown address shows today and stays', path: '/settings', expected: { route: 'today' } },
    { name: 'a trailing slash is another address', path: '/graph/', expected: { route: 'today' } },
    {
      name: 'graph focus with depth 2',
      path: '/graph',
      search: '?focus=abc&depth=2',
      expected: { route: 'graph', graphFocus: { nodeId: 'abc', depth: 2 } },
    },
    {
      name: 'depth 3 gives 1',
      path: '/graph',
      search: '?focus=abc&depth=3',
      expected: { route: 'graph', graphFocus: { nodeId: 'abc', depth: 1 } },
    },
    {
      name: 'no depth gives 1',
      path: '/graph',
      search: '?focus=person%3A12',
      expected: { route: 'graph', graphFocus: { nodeId: 'person:12', depth: 1 } },
    },
    { name: 'an empty focus leaves the focus alone', path: '/graph', search: '?focus=', expected: { route: 'graph' } },
    { name: 'focus on another route is ignored', path: '/today', search: '?focus=abc', expected: { route: 'today' } },
  ];
  for (const c of cases) it(c.name, () => expect(routeFromAddress(c.path, c.search ?? '')).toEqual(c.expected));
});
