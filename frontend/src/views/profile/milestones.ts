import type { AchievementItem } from '../../api/records.generated';

// An achievement as the milestones section counts and lists it: one the command answered,
// or one of those the program awards that it did not list (only its slug, name and kind known).
export type Milestone = Pick<AchievementItem, 'slug' | 'name'> &
  Partial<Pick<AchievementItem, 'description' | 'icon' | 'category' | 'earned_at'>>;

export const MILESTONES_SHOWN = 6;

export interface MilestoneProgress<T> {
  earned: T[];
  locked: Milestone[];
  total: number;
  percent: number;
}

// Every achievement the program awards. The command lists only those earned now, so the
// ones still locked and the total ("3 / 8") come from this list.
export const ACHIEVEMENTS: readonly Milestone[] = [
  { slug: 'first_interaction', name: '初次联系', category: 'milestone' },
  { slug: 'ten_interactions', name: '社交达人', category: 'milestone' },
  { slug: 'streak_3', name: '持续三天', category: 'streak' },
  { slug: 'streak_7', name: '一周连击', category: 'streak' },
  { slug: 'streak_30', name: '月度坚持', category: 'streak' },
  { slug: 'deep_conversations', name: '深度交流', category: 'mood' },
  { slug: 'fifty_connections', name: '五十人脉', category: 'network' },
  { slug: 'century_connections', name: '世纪人脉', category: 'network' },
];

// The earned ones of the command's list, and every other achievement known or listed as locked.
export function milestoneProgress<T extends Milestone>(items: readonly T[]): MilestoneProgress<T> {
  const earned = items.filter((item) => Boolean(item.earned_at));
  const earnedSlugs = new Set(earned.map((item) => item.slug));
  const listedLocked = items.filter((item) => !item.earned_at);
  const listed = new Set(items.map((item) => item.slug));
  const locked: Milestone[] = [
    ...ACHIEVEMENTS.filter((item) => !earnedSlugs.has(item.slug) && !listed.has(item.slug)),
    ...listedLocked,
  ];
  const total = earned.length + locked.length;
  return { earned, locked, total, percent: total === 0 ? 0 : Math.round((earned.length / total) * 100) };
}

export const ACHIEVEMENT_ICON_NAMES = [
  'UserPlus',
  'Users',
  'MessageSquareText',
  'GitBranch',
  'Building2',
  'Tags',
  'FolderKanban',
  'Bell',
  'Flame',
] as const;
export type AchievementIconName = (typeof ACHIEVEMENT_ICON_NAMES)[number];

export function achievementIconName(icon: string | null | undefined): AchievementIconName {
  return (ACHIEVEMENT_ICON_NAMES as readonly string[]).includes(icon ?? '') ? (icon as AchievementIconName) : 'Flame';
}

// "第一行, 第二行" for a bridge person: the name, then up to three tags.
export function bridgeChipText(name: string, tags: readonly string[] | null | undefined): string {
  const shown = (tags ?? []).slice(0, 3);
  return shown.length > 0 ? `${name} · ${shown.join(', ')}` : name;
}
