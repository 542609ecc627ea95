// The pages behind the routes. Each page that is not built yet shows an empty state
// naming it.
import type { ReactNode } from 'react';
import { Archive, BellRing, FolderKanban, GitBranch, House, MessageSquareText, Tags, User, Users, type LucideIcon } from 'lucide-react';
import { EmptyState } from '../components/EmptyState';
import type { Route } from './routes';

const PLACEHOLDERS: Record<Route, { title: string; icon: LucideIcon }> = {
  today: { title: '今日', icon: House },
  persons: { title: '相识', icon: Users },
  graph: { title: '脉络', icon: GitBranch },
  interactions: { title: '往来', icon: MessageSquareText },
  profile: { title: '我', icon: User },
  tags: { title: '标签', icon: Tags },
  archives: { title: '资料', icon: Archive },
  reminders: { title: '备忘', icon: BellRing },
  projects: { title: '要事', icon: FolderKanban },
};

function placeholder(route: Route): () => ReactNode {
  const { title, icon } = PLACEHOLDERS[route];
  return () => (
    <div className={route === 'graph' ? 'p-8' : ''}>
      <EmptyState icon={icon} title={title} description="这个页面正在准备中。" />
    </div>
  );
}

export const PAGES: Record<Route, () => ReactNode> = {
  today: placeholder('today'),
  persons: placeholder('persons'),
  graph: placeholder('graph'),
  interactions: placeholder('interactions'),
  profile: placeholder('profile'),
  tags: placeholder('tags'),
  archives: placeholder('archives'),
  reminders: placeholder('reminders'),
  projects: placeholder('projects'),
};
