// The project drawer's pure rules: role groups, status chip styles, the timeline's cut
// and the priority bars.

// The role headings in the order the drawer lists them; any other role falls under the last.
export const PROJECT_ROLE_GROUPS = [
  '负责人',
  '决策人',
  '影响人',
  '推荐人',
  '关键联系人',
  '参与人',
  '资源方',
  '其他',
] as const;
const OTHER_GROUP = '其他';

export interface RoleGroup<T> {
  role: string;
  members: T[];
}

// Members grouped by role, in the fixed heading order, empty groups left out; members keep
// their order inside a group.
export function groupByRole<T extends { role?: string | null }>(members: readonly T[]): RoleGroup<T>[] {
  const groups = new Map<string, T[]>(PROJECT_ROLE_GROUPS.map((role) => [role, []]));
  for (const member of members) {
    const role = member.role ?? '';
    const group = groups.get(role) ?? groups.get(OTHER_GROUP)!;
    group.push(member);
  }
  return PROJECT_ROLE_GROUPS.filter((role) => groups.get(role)!.length > 0).map((role) => ({
    role,
    members: groups.get(role)!,
  }));
}

const STATUS_CHIPS: Record<string, string> = {
  lead: 'border-blue-200 bg-blue-50 text-blue-700',
  active: 'border-emerald-200 bg-emerald-50 text-emerald-700',
  paused: 'border-amber-200 bg-amber-50 text-amber-700',
  won: 'border-violet-200 bg-violet-50 text-violet-700',
  lost: 'border-rose-200 bg-rose-50 text-rose-700',
  archived: 'border-slate-200 bg-slate-100 text-slate-600',
};

export function statusChipClass(status: string | null | undefined): string {
  return STATUS_CHIPS[status ?? ''] ?? STATUS_CHIPS.lead;
}

export const TIMELINE_PREVIEW = 5;

// The interactions the timeline shows, and whether it offers "查看全部"/"收起".
export function timelineEntries<T>(
  items: readonly T[],
  expanded: boolean,
): { shown: T[]; toggle: '查看全部' | '收起' | null } {
  if (items.length <= TIMELINE_PREVIEW) return { shown: [...items], toggle: null };
  return expanded
    ? { shown: [...items], toggle: '收起' }
    : { shown: items.slice(0, TIMELINE_PREVIEW), toggle: '查看全部' };
}

// Five bars, the first `priority` of them filled.
export function priorityBars(priority: number | null | undefined): boolean[] {
  const filled =
    typeof priority === 'number' && Number.isFinite(priority) ? Math.max(0, Math.min(5, Math.round(priority))) : 0;
  return [0, 1, 2, 3, 4].map((index) => index < filled);
}
