// The person card over the graph: the person's main facts, recording a contact, and the
// full person detail.
import { useState } from 'react';
import {
  AlertTriangle,
  Briefcase,
  Cake,
  Clock,
  Heart,
  Mail,
  MapPin,
  Phone,
  Sparkles,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useQuery } from '@tanstack/react-query';
import { personProfileQuery } from '../../api/queries';
import { InteractionDialog } from '../../components/entities/InteractionDialog';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import { PersonDetailDialog } from '../../components/entities/personDetail/PersonDetailDialog';
import { OrganizationDrawer } from '../../components/entities/OrganizationDrawer';
import { TagDrawer } from '../../components/entities/TagDrawer';
import { uiLocale } from '../../i18n';
import { useUiStore } from '../../lib/uiStore';
import type { GraphNode } from './graphModel';
import { personCardRows, type PersonCardRowKey } from './graphPanels';

const ROW_ICONS: Record<PersonCardRowKey, LucideIcon> = {
  phone: Phone,
  email: Mail,
  work: Briefcase,
  city: MapPin,
  relationship: Heart,
  lastContact: Clock,
  birthday: Cake,
  preferences: Sparkles,
  cautions: AlertTriangle,
};

export function GraphPersonCard({
  node,
  onClose,
  onRefreshGraph,
}: {
  node: GraphNode;
  onClose: () => void;
  onRefreshGraph: () => void;
}) {
  const setActiveRoute = useUiStore((state) => state.setActiveRoute);
  const refId = node.ref_id;
  const [detailFor, setDetailFor] = useState<number | null>(null);
  const [recordOpen, setRecordOpen] = useState(false);
  const [organization, setOrganization] = useState<{ id: number | null; open: boolean }>({ id: null, open: false });
  const [tag, setTag] = useState<{ id: number | null; open: boolean }>({ id: null, open: false });
  // Another person's profile (the card before) never stands in while this one loads.
  const loaded = useQuery(personProfileQuery(refId));
  const profile = loaded.data ?? null;
  const error = loaded.error && !loaded.isFetching ? '人物名片加载失败。' : null;
  const rows = personCardRows(profile, uiLocale());
  const person = profile?.person as { name?: string | null; avatar?: string | null } | undefined;

  return (
    <aside
      className="graph-person-card app-panel absolute right-5 top-24 z-30 flex w-[360px] max-w-[calc(100%-40px)] flex-col rounded-2xl border border-paper-200 bg-white shadow-floating"
      aria-label="人物名片"
    >
      <div className="flex items-center justify-between border-b border-paper-200 px-4 py-3">
        <h2 className="text-sm font-semibold text-ink-800">人物名片</h2>
        <button
          type="button"
          title="关闭名片"
          aria-label="关闭名片"
          className="rounded-lg p-1 text-ink-500 hover:bg-paper-100"
          onClick={onClose}
        >
          <X className="h-4 w-4" />
        </button>
      </div>
      <div className="max-h-[calc(100vh-220px)] space-y-4 overflow-y-auto px-4 py-4">
        {error ? (
          <p className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">{error}</p>
        ) : null}
        {!profile && !error ? <p className="text-sm text-ink-500">正在加载人物名片</p> : null}
        {profile ? (
          <>
            <div className="flex items-center gap-3">
              <PersonAvatar name={person?.name} avatar={person?.avatar} size="lg" />
              <p className="min-w-0 truncate text-xl font-semibold text-ink-950" translate="no">
                {person?.name}
              </p>
            </div>
            <dl className="space-y-2">
              {rows.map((row) => {
                const Icon = ROW_ICONS[row.key];
                return (
                  <div key={row.key} className="flex gap-2 text-sm">
                    <dt className="flex w-[5.5rem] shrink-0 gap-2 text-ink-500">
                      <Icon className="mt-0.5 h-4 w-4 shrink-0 text-ink-400" aria-hidden />
                      {row.label}
                    </dt>
                    <dd className="line-clamp-2 min-w-0 text-ink-800" translate="no">
                      {row.value}
                    </dd>
                  </div>
                );
              })}
            </dl>
          </>
        ) : null}
      </div>
      <div className="grid grid-cols-2 gap-2 border-t border-paper-200 px-4 py-3">
        <button type="button" className="app-button-secondary" disabled={!profile} onClick={() => setRecordOpen(true)}>
          记录联系
        </button>
        <button type="button" className="app-button-primary" disabled={!profile} onClick={() => setDetailFor(refId)}>
          查看完整资料
        </button>
      </div>
      <InteractionDialog
        open={recordOpen}
        initialPersonIds={[refId]}
        onClose={() => setRecordOpen(false)}
        onSuccess={() => {
          setRecordOpen(false);
          onRefreshGraph();
        }}
      />
      <PersonDetailDialog
        profile={profile}
        open={detailFor === refId && profile !== null}
        onClose={() => setDetailFor(null)}
        onEdit={() => {
          window.history.pushState(null, '', `/persons?person=${refId}`);
          setActiveRoute('persons');
        }}
        onRefresh={async () => {
          // The write asked again for the profile; this waits for it.
          await loaded.refetch({ cancelRefetch: false });
          onRefreshGraph();
        }}
        onOpenOrganization={(id) => setOrganization({ id, open: true })}
        onOpenTag={(id) => setTag({ id, open: true })}
      />
      <OrganizationDrawer
        organizationId={organization.id}
        open={organization.open}
        onClose={() => setOrganization((previous) => ({ ...previous, open: false }))}
        onRefreshGraph={onRefreshGraph}
      />
      <TagDrawer
        tagId={tag.id}
        open={tag.open}
        onClose={() => setTag((previous) => ({ ...previous, open: false }))}
        onRefreshGraph={onRefreshGraph}
      />
    </aside>
  );
}
