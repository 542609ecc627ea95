// Stands in for the page until it is built.
import { Tags } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function TagsPage() {
  return (
    <div>
      <EmptyState icon={Tags} title="标签" description="这个页面正在准备中。" />
    </div>
  );
}
