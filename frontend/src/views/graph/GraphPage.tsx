// Stands in for the page until it is built.
import { GitBranch } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function GraphPage() {
  return (
    <div className="p-8">
      <EmptyState icon={GitBranch} title="脉络" description="这个页面正在准备中。" />
    </div>
  );
}
