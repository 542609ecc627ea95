import { describe, expect, it } from 'vitest';
import { ACHIEVEMENTS, achievementIconName, bridgeChipText, milestoneProgress, type Milestone } from './milestones';

const item = (slug: string, earned: boolean): Milestone => ({
  slug,
  name: slug,
  earned_at: earned ? '2026-12-01T00:00:00+00:00' : null,
});

describe('milestoneProgress', () => {
  // The command lists what is earned now; the rest of the eight are locked.
  it.each([
    { name: 'nothing earned: all eight locked', items: [], earned: 0, locked: 8, total: 8, percent: 0 },
    {
      name: 'three earned, as the command lists them: 3 of 8',
      items: [item('first_interaction', true), item('ten_interactions', true), item('streak_3', true)],
      earned: 3,
      locked: 5,
      total: 8,
      percent: 38,
    },
    {
      name: 'all eight earned',
      items: ACHIEVEMENTS.map((a) => item(a.slug, true)),
      earned: 8,
      locked: 0,
      total: 8,
      percent: 100,
    },
    {
      name: 'a listed locked one is counted once',
      items: [item('first_interaction', true), item('streak_7', false)],
      earned: 1,
      locked: 7,
      total: 8,
      percent: 13,
    },
    {
      name: 'an achievement this page does not know still counts',
      items: [item('first_interaction', true), item('new_one', true)],
      earned: 2,
      locked: 7,
      total: 9,
      percent: 22,
    },
  ])('$name', ({ items, earned, locked, total, percent }) => {
    const progress = milestoneProgress(items);
    expect(progress.earned).toHaveLength(earned);
    expect(progress.locked).toHaveLength(locked);
    expect(progress.total).toBe(total);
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
