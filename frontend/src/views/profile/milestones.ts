// The achievements as the milestones section counts and lists them.
export interface AchievementItem {
  slug: string;
  name: string;
  description?: string | null;
  icon?: string | null;
  category?: string | null;
  earned_at?: string | null;
}

export const MILESTONES_SHOWN = 6;

export interface MilestoneProgress<T> {
  earned: T[];
  locked: T[];
  total: number;
  percent: number;
}

export function milestoneProgress<T extends AchievementItem>(items: readonly T[]): MilestoneProgress<T> {
  const earned = items.filter((item) => Boolean(item.earned_at));
  const locked = items.filter((item) => !item.earned_at);
  const total = items.length;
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
