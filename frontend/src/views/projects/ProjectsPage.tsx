// Stands in for the page until it is built.
import { FolderKanban } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function ProjectsPage() {
  return (
    <div>
      <EmptyState icon={FolderKanban} title="要事" description="这个页面正在准备中。" />
    </div>
  );
}
