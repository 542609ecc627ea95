// An organization's work area ("组织关系工作台"): its facts and counters, members,
// related matters, recent contacts and pending reminders, with the actions on them. Shown
// as a side drawer, or embedded as a section of another dialog.
import type { OrganizationProfile } from '../../api/records.generated';
import { openOutsideAddress } from '../../api';
import { organizationProfileQuery } from '../../api/queries';
import { EntityDrawer, MatterList, MemberList, useEntityDrawer, type EntityDrawerProps } from './EntityDrawer';
import { InteractionDialog } from './InteractionDialog';
import { OrganizationEditor } from './OrganizationEditor';
import { ReminderDialog } from './ReminderDialog';
import { projectStatusLabel } from '../../lib/projects';
import { formatDateTime, websiteAddress } from './drawerFormat';
import { joinParts, recordText } from '../ui/RecordText';
import {
  actOnReminder,
  ActionRow,
  Chip,
  TagChip,
  Counters,
  type CounterRow,
  DrawerCard,
  DrawerHead,
  DrawerList,
  InteractionRow,
  ReminderList,
  SmallButton,
  type DrawerReminder,
  type ReminderAction,
} from './drawerParts';

const ORGANIZATION_COUNTERS: readonly CounterRow[] = [
  ['人物', 'people_count'],
  ['事项', 'project_count'],
  ['联系', 'interaction_count'],
  ['提醒', 'pending_reminder_count'],
];

type SubDialog = 'edit' | 'interaction' | 'reminder';

export interface OrganizationDrawerProps extends EntityDrawerProps {
  organizationId: number | null;
}

const ORGANIZATION_DRAWER = {
  className: 'organization-drawer',
  loadingText: '正在加载组织详情。',
  failedText: '组织详情加载失败。',
};

export function OrganizationDrawer({ organizationId, ...host }: OrganizationDrawerProps) {
  const drawer = useEntityDrawer<OrganizationProfile, SubDialog>({
    ...host,
    id: organizationId,
    query: organizationProfileQuery,
  });
  const { profile, showToast, navigateToGraphFocus, subDialog, setSubDialog, closeSubDialog, member } = drawer;
  const { matter, afterChange, subDone, subError } = drawer;
  const organization = profile?.organization ?? null;
  const name = organization?.name ?? '';

  const onReminder = async (action: ReminderAction, reminder: DrawerReminder) => {
    try {
      const message = await actOnReminder(action, reminder, true);
      if (message !== null) await afterChange(message);
    } catch {
      showToast('提醒操作失败。', 'error');
    }
  };

  const website = organization?.website ? websiteAddress(organization.website) : null;
  const description = organization
    ? joinParts([recordText(organization.type, '类型未填写'), recordText(organization.region, '地区未填写')])
    : '组织关系工作台';
  const members = profile?.people ?? [];
  const projects = profile?.projects ?? [];
  const interactions = profile?.recent_interactions ?? [];
  const reminders = profile?.pending_reminders ?? [];
  const titleHint = `联系：${name}`;

  return (
    <EntityDrawer
      state={drawer}
      kind={ORGANIZATION_DRAWER}
      title={recordText(name, '组织详情')}
      description={description}
      matterActions={{
        onAddInteraction: () => setSubDialog('interaction'),
        onAddReminder: () => setSubDialog('reminder'),
        onOpenOrganization: matter.close,
        onOpenTag: () => undefined,
      }}
      dialogs={
        <>
          <OrganizationEditor organization={organization} {...drawer.editor} />
          {organization ? (
            <>
              <InteractionDialog
                open={subDialog === 'interaction' || subDialog === 'personInteraction'}
                initialOrganizationIds={[organization.id]}
                initialPersonIds={subDialog === 'personInteraction' && member ? [member.id] : []}
                onClose={closeSubDialog}
                onSuccess={(_, message, tone) => subDone(message, tone)}
                onError={subError}
              />
              <ReminderDialog
                open={subDialog === 'reminder' || subDialog === 'personReminder'}
                initialOrganizationId={organization.id}
                initialPersonId={subDialog === 'personReminder' && member ? member.id : null}
                titleHint={titleHint}
                onClose={closeSubDialog}
                onSuccess={(_, message) => subDone(message)}
                onError={subError}
              />
            </>
          ) : null}
        </>
      }
    >
      {organization ? (
        <>
          <DrawerCard>
            <DrawerHead
              name={organization.name}
              onEdit={() => setSubDialog('edit')}
              chips={
                <>
                  <Chip>{recordText(organization.type, '类型未填写')}</Chip>
                  <Chip>{recordText(organization.industry, '行业未填写')}</Chip>
                  <Chip>{recordText(organization.region, '地区未填写')}</Chip>
                  {(profile?.tags ?? []).slice(0, 5).map((tag) => (
                    <TagChip key={tag.id} color={tag.color}>
                      {/* One inline run: the chip is a flex box, which would drop the blank
                          before the separator of a loose text. */}
                      <span>
                        <span translate="no">{tag.name}</span> · {tag.count ?? 0}
                      </span>
                    </TagChip>
                  ))}
                </>
              }
            />
            <Counters className="mt-4" stats={profile?.stats} items={ORGANIZATION_COUNTERS} />
            <dl className="mt-4 space-y-1.5 text-sm">
              <div className="flex gap-3">
                <dt className="w-10 shrink-0 text-ink-500">地址</dt>
                <dd className="min-w-0 text-ink-800">{recordText(organization.address, '未填写')}</dd>
              </div>
              <div className="flex gap-3">
                <dt className="w-10 shrink-0 text-ink-500">网站</dt>
                <dd className="min-w-0 break-all text-ink-800">
                  {!organization.website ? (
                    '未填写'
                  ) : website ? (
                    <a
                      href={website}
                      target="_blank"
                      rel="noopener noreferrer"
                      className="organization-website text-blue-600 hover:underline"
                      onClick={(event) => {
                        event.preventDefault();
                        openOutsideAddress(website).catch(() => showToast('网站打开失败。', 'error'));
                      }}
                    >
                      {organization.website}
                    </a>
                  ) : (
                    // An address no browser should open is shown, not linked.
                    <span title="这个地址不能打开。">{organization.website}</span>
                  )}
                </dd>
              </div>
            </dl>
            <p className="mt-3 whitespace-pre-wrap text-sm text-ink-600">
              {recordText(organization.notes, '暂无备注。')}
            </p>
          </DrawerCard>

          <ActionRow
            actions={[
              { label: '编辑组织', onClick: () => setSubDialog('edit') },
              { label: '记录联系', onClick: () => setSubDialog('interaction') },
              { label: '添加提醒', onClick: () => setSubDialog('reminder') },
              { label: '图谱聚焦', onClick: () => navigateToGraphFocus(`organization-${organization.id}`, 1) },
            ]}
          />

          <MemberList state={drawer} title="组织下人物" empty="暂无组织下人物。" items={members}>
            {(person) => (
              <>
                <p className="text-xs text-ink-500">
                  {joinParts([
                    recordText(person.title, '职位未填写'),
                    typeof person.importance === 'number' ? <>重要度 {person.importance}</> : null,
                  ])}
                </p>
                <p className="text-xs text-ink-500">最近联系 {formatDateTime(person.last_contact_at)}</p>
                {(person.tags ?? []).length > 0 ? (
                  <div className="mt-1.5 flex flex-wrap gap-1">
                    {(person.tags ?? []).slice(0, 4).map((tag) => (
                      <TagChip key={tag.id} color={tag.color}>
                        <span translate="no">{tag.name}</span>
                      </TagChip>
                    ))}
                  </div>
                ) : null}
              </>
            )}
          </MemberList>

          <MatterList state={drawer} items={projects}>
            {(item) => (
              <>
                <p className="text-xs text-ink-500">
                  {joinParts([
                    projectStatusLabel(item.status ?? ''),
                    typeof item.priority === 'number' ? <>优先级 {item.priority}</> : null,
                    recordText(item.role),
                  ])}
                </p>
                <p className="text-xs text-ink-500">预期完成 {formatDateTime(item.expected_close_at)}</p>
              </>
            )}
          </MatterList>

          <DrawerList title="最近联系" empty="暂无组织相关联系。" items={interactions}>
            {(interaction) => (
              <InteractionRow
                interaction={interaction}
                withOrganizations={false}
                footer={
                  <>
                    {interaction.next_action ? (
                      <p className="mt-1 text-xs text-ink-600">
                        下次想做：<span translate="no">{interaction.next_action}</span>
                      </p>
                    ) : null}
                    <div className="mt-3">
                      <SmallButton onClick={() => setSubDialog('reminder')}>创建后续提醒</SmallButton>
                    </div>
                  </>
                }
              />
            )}
          </DrawerList>

          <ReminderList
            title="待提醒"
            reminders={reminders}
            other="project"
            onAction={(action, target) => void onReminder(action, target)}
          />
        </>
      ) : null}
    </EntityDrawer>
  );
}
