// Stands in for the page until it is built.
import { Archive } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function ArchivesPage() {
  return (
    <div>
      <EmptyState icon={Archive} title="资料" description="这个页面正在准备中。" />
    </div>
  );
}
