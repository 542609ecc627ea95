// The routes the sidebar lists, in its order, with their labels and icons.
import { GitBranch, House, MessageSquareText, User, Users, type LucideIcon } from 'lucide-react';
import type { Route } from '../lib/routes';

export interface SidebarEntry {
  route: Route;
  label: string;
  icon: LucideIcon;
}

export const SIDEBAR_ENTRIES: readonly SidebarEntry[] = [
  { route: 'today', label: '今日', icon: House },
  { route: 'persons', label: '相识', icon: Users },
  { route: 'graph', label: '脉络', icon: GitBranch },
  { route: 'interactions', label: '往来', icon: MessageSquareText },
  { route: 'profile', label: '我', icon: User },
];
