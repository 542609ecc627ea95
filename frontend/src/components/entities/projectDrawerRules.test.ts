import { describe, expect, it } from 'vitest';
import { groupByRole, priorityBars, statusChipClass, timelineEntries } from './projectDrawerRules';

describe('groupByRole', () => {
  const cases: { name: string; roles: (string | null)[]; expected: [string, number[]][] }[] = [
    { name: 'nobody', roles: [], expected: [] },
    {
      name: 'fixed order, empty groups left out',
      roles: ['参与人', '负责人', '参与人', '资源方'],
      expected: [
        ['负责人', [1]],
        ['参与人', [0, 2]],
        ['资源方', [3]],
      ],
    },
    {
      name: 'unknown roles (执行人, member, empty, none) fall under 其他',
      roles: ['执行人', 'member', '', null, '其他', '决策人'],
      expected: [
        ['决策人', [5]],
        ['其他', [0, 1, 2, 3, 4]],
      ],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const members = c.roles.map((role, index) => ({ role, index }));
      expect(groupByRole(members).map((g) => [g.role, g.members.map((m) => m.index)])).toEqual(c.expected);
    });
  }
});

describe('timelineEntries', () => {
  const items = (n: number) => Array.from({ length: n }, (_, i) => i);
  const cases = [
    { n: 0, expanded: false, shown: 0, toggle: null },
    { n: 5, expanded: false, shown: 5, toggle: null },
    { n: 7, expanded: false, shown: 5, toggle: '查看全部' },
    { n: 7, expanded: true, shown: 7, toggle: '收起' },
  ];
  for (const c of cases) {
    it(`${c.n} interactions, ${c.expanded ? 'expanded' : 'folded'}`, () => {
      const result = timelineEntries(items(c.n), c.expanded);
      expect([result.shown.length, result.toggle]).toEqual([c.shown, c.toggle]);
    });
  }
});

describe('priority bars, status chips and tag tints', () => {
  it.each([
    [2, [true, true, false, false, false]],
    [5, [true, true, true, true, true]],
    [9, [true, true, true, true, true]],
    [0, [false, false, false, false, false]],
    [null, [false, false, false, false, false]],
  ])('priority %s', (priority, bars) => {
    expect(priorityBars(priority)).toEqual(bars);
  });

  it('styles every status, unknown ones like a lead', () => {
    expect(statusChipClass('won')).toContain('violet');
    expect(statusChipClass('archived')).toContain('slate');
    expect(statusChipClass('something')).toBe(statusChipClass('lead'));
    expect(statusChipClass(null)).toBe(statusChipClass('lead'));
  });
});
