// Stands in for the page until it is built.
import { BellRing } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function RemindersPage() {
  return (
    <div>
      <EmptyState icon={BellRing} title="备忘" description="这个页面正在准备中。" />
    </div>
  );
}
