// Stands in for the page until it is built.
import { MessageSquareText } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function InteractionsPage() {
  return (
    <div>
      <EmptyState icon={MessageSquareText} title="往来" description="这个页面正在准备中。" />
    </div>
  );
}
