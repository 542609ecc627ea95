// Stands in for the page until it is built.
import { House } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function TodayPage() {
  return (
    <div>
      <EmptyState icon={House} title="今日" description="这个页面正在准备中。" />
    </div>
  );
}
