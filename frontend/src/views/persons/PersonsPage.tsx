// Stands in for the page until it is built.
import { Users } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function PersonsPage() {
  return (
    <div>
      <EmptyState icon={Users} title="相识" description="这个页面正在准备中。" />
    </div>
  );
}
