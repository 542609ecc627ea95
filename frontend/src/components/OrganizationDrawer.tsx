// An organization's work area ("组织关系工作台"): its facts and counters, members,
// related matters, recent contacts and pending reminders, with the actions on them. Shown
// as a side drawer, or embedded as a section of another dialog.
import { useState } from 'react';
import { getOrganizationProfile, openOutsideAddress } from '../api';
import { useUiStore } from '../lib/uiStore';
import { useLoader } from '../lib/useLoader';
import { InteractionDialog } from './InteractionDialog';
import { OrganizationEditor, type OrganizationRecord } from './OrganizationEditor';
import { ProjectDrawer } from './ProjectDrawer';
import { ReminderDialog } from './ReminderDialog';
import { Toast, useToast, type ToastTone } from './Toast';
import { projectStatusLabel } from './projects';
import { formatDateTime, websiteAddress } from './drawerFormat';
import { joinParts, recordText } from './RecordText';
import {
  actOnReminder,
  ActionRow,
  Chip,
  Counters,
  DrawerCard,
  DrawerFrame,
  DrawerLoadState,
  DrawerSection,
  InteractionRow,
  NestedPersonDetail,
  PersonEntry,
  useNestedPerson,
  useNestedProject,
  ReminderRow,
  SmallButton,
  type DrawerInteraction,
  type DrawerReminder,
  type ReminderAction,
} from './drawerParts';
import { tagChipStyle } from './projectDrawerRules';

interface OrganizationProfile {
  organization: OrganizationRecord;
  stats?: {
    people_count?: number;
    project_count?: number;
    interaction_count?: number;
    pending_reminder_count?: number;
  } | null;
  tags?: { id: number; name?: string | null; color?: string | null; count?: number | null }[] | null;
  people?:
    | {
        id: number;
        name?: string | null;
        avatar?: string | null;
        title?: string | null;
        importance?: number | null;
        last_contact_at?: string | null;
        tags?: { id: number; name?: string | null; color?: string | null }[] | null;
      }[]
    | null;
  projects?:
    | {
        id: number;
        name?: string | null;
        status?: string | null;
        priority?: number | null;
        role?: string | null;
        expected_close_at?: string | null;
      }[]
    | null;
  recent_interactions?: DrawerInteraction[] | null;
  pending_reminders?: DrawerReminder[] | null;
}

type SubDialog = 'none' | 'edit' | 'interaction' | 'reminder' | 'personInteraction' | 'personReminder';

export interface OrganizationDrawerProps {
  organizationId: number | null;
  open: boolean;
  onClose: () => void;
  onRefreshGraph?: () => Promise<void> | void;
  embedded?: boolean;
}

export function OrganizationDrawer({
  organizationId,
  open,
  onClose,
  onRefreshGraph,
  embedded = false,
}: OrganizationDrawerProps) {
  const { toast, showToast, clearToast } = useToast();
  const navigateToGraphFocus = useUiStore((state) => state.navigateToGraphFocus);
  const [subDialog, setSubDialog] = useState<SubDialog>('none');
  const nested = useNestedPerson(() => showToast('人物档案加载失败。', 'error'));
  const [member, setMember] = useState<{ id: number; name: string } | null>(null);

  const loaded = useLoader(
    () =>
      getOrganizationProfile<OrganizationProfile>(organizationId as number).then((profile) => ({
        id: organizationId,
        profile,
      })),
    [organizationId, open],
    { enabled: open && organizationId !== null },
  );
  // A profile of another organization (the one shown before) never stands in for this one.
  const profile = loaded.data?.id === organizationId ? loaded.data.profile : null;
  const matter = useNestedProject(() => showToast('项目详情加载失败。', 'error'), loaded.reload);
  const organization = profile?.organization ?? null;
  const name = organization?.name ?? '';

  const afterChange = async (message: string, tone: ToastTone = 'success') => {
    loaded.reload();
    await onRefreshGraph?.();
    showToast(message, tone);
  };

  const onReminder = async (action: ReminderAction, reminder: DrawerReminder) => {
    try {
      const message = await actOnReminder(action, reminder, true);
      if (message !== null) await afterChange(message);
    } catch {
      showToast('提醒操作失败。', 'error');
    }
  };

  const subDone = (message: string, tone?: ToastTone) => {
    setSubDialog('none');
    void afterChange(message, tone);
  };
  const subError = (message: string) => showToast(message, 'error');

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
    <>
      <DrawerFrame
        embedded={embedded}
        open={open}
        title={recordText(name, '组织详情')}
        description={description}
        onClose={onClose}
      >
        <div className="organization-drawer space-y-6">
          <DrawerLoadState
            loading={loaded.loading && !profile}
            failed={Boolean(loaded.error) && !loaded.loading}
            loadingText="正在加载组织详情。"
            failedText="组织详情加载失败。"
          />
          {organization ? (
            <>
              <DrawerCard>
                <div className="flex items-start justify-between gap-3">
                  <div className="min-w-0 space-y-2">
                    <p className="text-lg font-semibold text-ink-950" translate="no">
                      {organization.name}
                    </p>
                    <div className="flex flex-wrap gap-1.5">
                      <Chip>{recordText(organization.type, '类型未填写')}</Chip>
                      <Chip>{recordText(organization.industry, '行业未填写')}</Chip>
                      <Chip>{recordText(organization.region, '地区未填写')}</Chip>
                      {(profile?.tags ?? []).slice(0, 5).map((tag) => (
                        <Chip key={tag.id} style={tagChipStyle(tag.color)}>
                          <span translate="no">{tag.name}</span> · {tag.count ?? 0}
                        </Chip>
                      ))}
                    </div>
                  </div>
                  <button type="button" className="app-button-secondary shrink-0" onClick={() => setSubDialog('edit')}>
                    编辑
                  </button>
                </div>
                <div className="mt-4">
                  <Counters
                    items={[
                      ['人物', profile?.stats?.people_count],
                      ['事项', profile?.stats?.project_count],
                      ['联系', profile?.stats?.interaction_count],
                      ['提醒', profile?.stats?.pending_reminder_count],
                    ]}
                  />
                </div>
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

              <ActionRow>
                <button type="button" className="app-button-primary" onClick={() => setSubDialog('edit')}>
                  编辑组织
                </button>
                <button type="button" className="app-button-secondary" onClick={() => setSubDialog('interaction')}>
                  记录联系
                </button>
                <button type="button" className="app-button-secondary" onClick={() => setSubDialog('reminder')}>
                  添加提醒
                </button>
                <button
                  type="button"
                  className="app-button-secondary"
                  onClick={() => navigateToGraphFocus(`organization-${organization.id}`, 1)}
                >
                  图谱聚焦
                </button>
              </ActionRow>

              <DrawerSection title="组织下人物" empty="暂无组织下人物。" count={members.length}>
                <div className="space-y-2">
                  {members.map((person) => (
                    <PersonEntry
                      key={person.id}
                      name={person.name}
                      avatar={person.avatar}
                      onOpen={() => void nested.openPerson(person.id)}
                      onInteraction={() => {
                        setMember({ id: person.id, name: person.name ?? '' });
                        setSubDialog('personInteraction');
                      }}
                      onReminder={() => {
                        setMember({ id: person.id, name: person.name ?? '' });
                        setSubDialog('personReminder');
                      }}
                    >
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
                            <Chip key={tag.id} style={tagChipStyle(tag.color)}>
                              <span translate="no">{tag.name}</span>
                            </Chip>
                          ))}
                        </div>
                      ) : null}
                    </PersonEntry>
                  ))}
                </div>
              </DrawerSection>

              <DrawerSection title="相关事项，高级" empty="暂无相关事项。" count={projects.length}>
                <div className="space-y-2">
                  {projects.map((item) => (
                    <DrawerCard key={item.id}>
                      <p className="font-medium text-ink-950" translate="no">
                        {item.name}
                      </p>
                      <p className="text-xs text-ink-500">
                        {joinParts([
                          projectStatusLabel(item.status ?? ''),
                          typeof item.priority === 'number' ? <>优先级 {item.priority}</> : null,
                          recordText(item.role),
                        ])}
                      </p>
                      <p className="text-xs text-ink-500">预期完成 {formatDateTime(item.expected_close_at)}</p>
                      <div className="mt-3 flex flex-wrap gap-2">
                        <SmallButton onClick={() => void matter.openProject(item.id)}>打开事项详情</SmallButton>
                        <SmallButton onClick={() => navigateToGraphFocus(`project-${item.id}`, 1)}>
                          查看事项图谱
                        </SmallButton>
                      </div>
                    </DrawerCard>
                  ))}
                </div>
              </DrawerSection>

              <DrawerSection title="最近联系" empty="暂无组织相关联系。" count={interactions.length}>
                <div className="space-y-2">
                  {interactions.map((interaction) => (
                    <InteractionRow
                      key={interaction.id}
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
                  ))}
                </div>
              </DrawerSection>

              <DrawerSection title="待提醒" empty="暂无待处理提醒。" count={reminders.length}>
                <div className="space-y-2">
                  {reminders.map((reminder) => (
                    <ReminderRow
                      key={reminder.id}
                      reminder={reminder}
                      context={joinParts([
                        recordText(reminder.person?.name, '未关联人物'),
                        recordText(reminder.project?.name),
                      ])}
                      onAction={(action, target) => void onReminder(action, target)}
                    />
                  ))}
                </div>
              </DrawerSection>
            </>
          ) : null}
        </div>
        <Toast toast={toast} onClose={clearToast} />
        <NestedPersonDetail
          nested={nested}
          onEdit={() => showToast('请到人物页编辑完整人物档案。', 'info')}
          onRefresh={loaded.reload}
        />
        <OrganizationEditor
          organization={organization}
          open={subDialog === 'edit'}
          onClose={() => setSubDialog('none')}
          onSaved={afterChange}
          onError={subError}
        />
        {organization ? (
          <>
            <InteractionDialog
              open={subDialog === 'interaction' || subDialog === 'personInteraction'}
              initialOrganizationIds={[organization.id]}
              initialPersonIds={subDialog === 'personInteraction' && member ? [member.id] : []}
              onClose={() => setSubDialog('none')}
              onSuccess={(_, message, tone) => subDone(message, tone)}
              onError={subError}
            />
            <ReminderDialog
              open={subDialog === 'reminder' || subDialog === 'personReminder'}
              initialOrganizationId={organization.id}
              initialPersonId={subDialog === 'personReminder' && member ? member.id : null}
              titleHint={titleHint}
              onClose={() => setSubDialog('none')}
              onSuccess={(_, message) => subDone(message)}
              onError={subError}
            />
          </>
        ) : null}
        <ProjectDrawer
          profile={matter.project}
          open={matter.open}
          onClose={matter.close}
          onEdit={() => showToast('相关事项编辑会在高级模式开放。', 'info')}
          onDelete={() => showToast('相关事项管理会在高级模式开放。', 'info')}
          onAddInteraction={() => setSubDialog('interaction')}
          onAddReminder={() => setSubDialog('reminder')}
          onOpenGraph={() => matter.project && navigateToGraphFocus(`project-${matter.project.project.id}`, 1)}
          onRefresh={matter.reloadProject}
          onFeedback={(message, tone = 'success') => showToast(message, tone)}
          onOpenOrganization={matter.close}
          onOpenTag={() => undefined}
        />
      </DrawerFrame>
    </>
  );
}
