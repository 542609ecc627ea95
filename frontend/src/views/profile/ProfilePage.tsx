// Stands in for the page until it is built.
import { User } from 'lucide-react';
import { EmptyState } from '../../components/EmptyState';

export default function ProfilePage() {
  return (
    <div>
      <EmptyState icon={User} title="我" description="这个页面正在准备中。" />
    </div>
  );
}
