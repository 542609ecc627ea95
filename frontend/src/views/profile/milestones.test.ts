import { describe, expect, it } from 'vitest';
import { achievementIconName, bridgeChipText, milestoneProgress, type AchievementItem } from './milestones';

const item = (slug: string, earned: boolean): AchievementItem => ({
  slug,
  name: slug,
  earned_at: earned ? '2026-12-01T00:00:00+00:00' : null,
});

describe('milestoneProgress', () => {
  it.each([
    { name: 'nothing', items: [], earned: 0, locked: 0, percent: 0 },
    {
      name: 'all earned, as the command lists them',
      items: [item('a', true), item('b', true)],
      earned: 2,
      locked: 0,
      percent: 100,
    },
    {
      name: 'one of three',
      items: [item('a', true), item('b', false), item('c', false)],
      earned: 1,
      locked: 2,
      percent: 33,
    },
    {
      name: 'two of three rounds up',
      items: [item('a', true), item('b', true), item('c', false)],
      earned: 2,
      locked: 1,
      percent: 67,
    },
  ])('$name', ({ items, earned, locked, percent }) => {
    const progress = milestoneProgress(items);
    expect(progress.earned).toHaveLength(earned);
    expect(progress.locked).toHaveLength(locked);
    expect(progress.total).toBe(items.length);
    expect(progress.percent).toBe(percent);
  });
});

describe('icons and chips', () => {
  it.each([
    ['Users', 'Users'],
    ['Bell', 'Bell'],
    ['Rocket', 'Flame'],
    [null, 'Flame'],
  ])('icon %s → %s', (icon, name) => expect(achievementIconName(icon)).toBe(name));

  it.each([
    ['林一', [], '林一'],
    ['林一', null, '林一'],
    ['林一', ['a', 'b', 'c', 'd'], '林一 · a, b, c'],
  ])('bridge chip of %s with %j', (name, tags, text) => expect(bridgeChipText(name, tags)).toBe(text));
});
