// One person's profile in a dialog, with the actions around that person: edit, record a
// contact, set a reminder, the graph, a new relationship and the business card.
import { useEffect, useState } from 'react';
import { BellPlus, GitBranch, IdCard, Link2, MessageSquarePlus, Pencil } from 'lucide-react';
import { navigate, useUiStore } from '../../../lib/uiStore';
import { ContactActions } from '../ContactActions';
import { InteractionDialog } from '../InteractionDialog';
import { Modal } from '../../ui/Modal';
import { Overlay } from '../../ui/Overlay';
import { recordText } from '../../ui/RecordText';
import { PublicCardView } from '../publicCard/PublicCardView';
import { ReminderDialog } from '../ReminderDialog';
import { Toast, useToast, type ToastTone } from '../../ui/Toast';
import { healthScore, moodChips } from './detailRules';
import { HealthGauge } from './HealthGauge';
import { PersonProfileView } from './PersonProfileView';
import { RelationshipDialog } from './RelationshipDialog';
import type { PersonProfile } from '../../../api/records';

export const INTERACTIONS_FILTER_EVENT = 'kithward:interactions-filter';

type SubView = 'relationship' | 'interaction' | 'reminder' | 'card' | null;

export interface PersonDetailDialogProps {
  profile: PersonProfile | null;
  open: boolean;
  onClose: () => void;
  onEdit: () => void;
  onRefresh: () => Promise<unknown> | void;
  // Without them the organization and the tags are shown, not offered as links.
  onOpenOrganization?: (id: number) => void;
  onOpenTag?: (id: number) => void;
}

// The business card over the dialog; a dialog opened from the card (its QR code) is above
// it and closes alone.
function CardOverlay({
  profile,
  open,
  onClose,
}: {
  profile: PersonProfile | null;
  open: boolean;
  onClose: () => void;
}) {
  const person = profile?.person;
  return (
    <Overlay
      open={open && profile !== null}
      onClose={onClose}
      label="名片"
      backdropLabel="关闭"
      backdropClassName="bg-ink-950/50 layer-ground-blur"
      className="z-[80]"
      panelClassName="relative flex w-full max-w-md flex-col items-center gap-4"
    >
      {profile && person ? (
        <>
          <PublicCardView
            variant="creative"
            person={{
              name: person.name,
              title: person.title,
              organization: profile.organization ?? null,
              phone: person.phone,
              email: person.email,
              wechat: person.wechat,
              city: person.city,
            }}
          />
          <button type="button" className="app-button-secondary" onClick={onClose}>
            关闭
          </button>
        </>
      ) : null}
    </Overlay>
  );
}

export function PersonDetailDialog({
  profile,
  open,
  onClose,
  onEdit,
  onRefresh,
  onOpenOrganization,
  onOpenTag,
}: PersonDetailDialogProps) {
  const [sub, setSub] = useState<SubView>(null);
  const { toast, showToast, clearToast } = useToast();
  const navigateToGraphFocus = useUiStore((state) => state.navigateToGraphFocus);
  const person = profile?.person ?? null;

  useEffect(() => {
    if (!open) setSub(null);
  }, [open]);

  const subSucceeded = async (message: string, tone: ToastTone = 'success') => {
    setSub(null);
    await onRefresh();
    showToast(message, tone);
  };
  const subFailed = (message: string) => showToast(message, 'error');

  const openRelationships = () => {
    if (!person) return;
    onClose();
    navigateToGraphFocus(person.entity_id || `person-${person.id}`, 1);
  };
  const openInteractions = () => {
    if (!person) return;
    onClose();
    navigate('interactions', `/interactions?person=${person.id}`);
    window.dispatchEvent(new CustomEvent(INTERACTIONS_FILTER_EVENT, { detail: { personId: person.id } }));
  };

  const moods = moodChips(profile?.recent_interactions ?? []);
  const actions: { label: string; icon: typeof Pencil; run: () => void }[] = [
    { label: '编辑', icon: Pencil, run: onEdit },
    { label: '记录联系', icon: MessageSquarePlus, run: () => setSub('interaction') },
    { label: '设提醒', icon: BellPlus, run: () => setSub('reminder') },
    {
      label: '图谱',
      icon: GitBranch,
      run: () => {
        if (!person) return;
        onClose();
        navigateToGraphFocus(`person-${person.id}`, 1);
      },
    },
    { label: '关系', icon: Link2, run: () => setSub('relationship') },
    { label: '名片', icon: IdCard, run: () => setSub('card') },
  ];

  return (
    <>
      <Modal
        open={open}
        title={recordText(person?.name, '人物详情')}
        onClose={onClose}
        maxWidthClassName="max-w-[920px]"
      >
        {profile && person ? (
          <div className="person-detail space-y-4">
            <div className="flex flex-wrap items-start justify-between gap-4">
              <div className="flex min-w-0 items-start gap-3">
                <div className="flex flex-col items-center">
                  <HealthGauge
                    score={healthScore(profile.stats?.interaction_count ?? 0, person.importance ?? 3)}
                    trend="stable"
                    size="sm"
                  />
                </div>
                <div className="min-w-0">
                  <p className="text-base font-semibold text-ink-950" translate="no">
                    {person.name}
                  </p>
                  <ContactActions contacts={person} compact />
                </div>
              </div>
              <div className="flex flex-wrap gap-1.5">
                {actions.map(({ label, icon: Icon, run }) => (
                  <button
                    key={label}
                    type="button"
                    className="app-button-secondary !px-3 !py-1.5 text-sm"
                    onClick={run}
                  >
                    <Icon className="h-4 w-4" />
                    {label}
                  </button>
                ))}
              </div>
            </div>
            {moods.length > 0 ? (
              <div className="flex flex-wrap gap-1.5">
                {moods.map((chip) => (
                  <span key={chip.mood} className="rounded-full bg-paper-100 px-2.5 py-0.5 text-xs text-ink-600">
                    {chip.emoji} {chip.mood}
                  </span>
                ))}
              </div>
            ) : null}
            <PersonProfileView
              profile={profile}
              onOpenOrganization={onOpenOrganization}
              onOpenTag={onOpenTag}
              onOpenRelationships={openRelationships}
              onOpenInteractions={openInteractions}
              onRefresh={onRefresh}
            />
          </div>
        ) : null}
      </Modal>
      <Toast toast={toast} onClose={clearToast} />
      <InteractionDialog
        open={open && sub === 'interaction'}
        initialPersonIds={person ? [person.id] : []}
        onClose={() => setSub(null)}
        onSuccess={(_record, message, tone) => void subSucceeded(message, tone)}
        onError={subFailed}
      />
      <ReminderDialog
        open={open && sub === 'reminder'}
        initialPersonId={person?.id ?? null}
        titleHint={person ? `联系：${person.name}` : null}
        onClose={() => setSub(null)}
        onSuccess={(_record, message) => void subSucceeded(message)}
        onError={subFailed}
      />
      <RelationshipDialog
        open={open && sub === 'relationship'}
        sourcePersonId={person?.id ?? null}
        sourcePersonName={person?.name ?? null}
        onClose={() => setSub(null)}
        onSuccess={(_record, message) => void subSucceeded(message)}
        onError={subFailed}
      />
      <CardOverlay profile={profile} open={open && sub === 'card'} onClose={() => setSub(null)} />
    </>
  );
}
