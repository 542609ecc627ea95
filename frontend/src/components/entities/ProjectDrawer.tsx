// A project's work area ("项目关系工作台"): summary, persons by role, organizations,
// the timeline of contacts, reminders and the local graph. What edit, delete, new contact,
// new reminder and the graph do is the host's to decide.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { projectGraphQuery } from '../../api/queries';
import { projectStatusLabel } from '../../lib/projects';
import { ProjectLocalGraph } from './ProjectLocalGraph';
import { formatDateTime } from './drawerFormat';
import { joinParts, organizationFactsView, recordText } from '../ui/RecordText';
import {
  actOnReminder,
  ActionRow,
  Chip,
  TagChip,
  Counters,
  type CounterRow,
  DrawerCard,
  DrawerHead,
  DrawerSection,
  InteractionRow,
  NestedPersonDetail,
  PersonEntry,
  useNestedPerson,
  ReminderList,
  SmallButton,
  type DrawerReminder,
  type ReminderAction,
} from './drawerParts';
import type { ProjectProfile } from '../../api/records';
import { groupByRole, priorityBars, statusChipClass, timelineEntries } from './projectDrawerRules';
import { SideDrawer } from '../ui/SideDrawer';

const PROJECT_COUNTERS: readonly CounterRow[] = [
  ['人物', 'people_count'],
  ['组织', 'organization_count'],
  ['沟通', 'interaction_count'],
  ['提醒', 'pending_reminder_count'],
];

export type FeedbackTone = 'success' | 'error' | 'info';

export interface ProjectDrawerProps {
  profile: ProjectProfile | null;
  open: boolean;
  onClose: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onAddInteraction: () => void;
  onAddReminder: () => void;
  onOpenGraph: () => void;
  onRefresh: () => Promise<void> | void;
  onFeedback: (message: string, tone?: FeedbackTone) => void;
  onOpenOrganization: (id: number) => void;
  onOpenTag: (id: number) => void;
}

export function ProjectDrawer({
  profile,
  open,
  onClose,
  onEdit,
  onDelete,
  onAddInteraction,
  onAddReminder,
  onOpenGraph,
  onRefresh,
  onFeedback,
  onOpenOrganization,
  onOpenTag,
}: ProjectDrawerProps) {
  const projectId = profile?.project.id ?? null;
  const [expandedFor, setExpandedFor] = useState<number | null>(null);
  const nested = useNestedPerson(() => onFeedback('人物档案加载失败。', 'error'));
  const graphLoad = useQuery({
    ...projectGraphQuery(projectId ?? 0),
    enabled: open && projectId !== null,
  });
  const graph = projectId !== null && !graphLoad.error ? (graphLoad.data ?? null) : null;

  const project = profile?.project;
  const title = recordText(project?.name, '项目详情');
  const description = project
    ? `${project.category || '未分类'} · ${projectStatusLabel(project.status ?? '')}`
    : '项目关系工作台';
  const people = profile?.people ?? [];
  const organizations = profile?.organizations ?? [];
  const interactions = profile?.recent_interactions ?? [];
  const reminders = profile?.pending_reminders ?? [];
  const tags = profile?.tags ?? project?.tags ?? [];
  const timeline = timelineEntries(interactions, expandedFor === projectId);

  const onReminder = async (action: ReminderAction, reminder: DrawerReminder) => {
    try {
      const message = await actOnReminder(action, reminder, false);
      if (message === null) return;
      await onRefresh();
      onFeedback(message);
    } catch {
      onFeedback('提醒操作失败。', 'error');
    }
  };

  return (
    <SideDrawer open={open} title={title} description={description} onClose={onClose} widthClassName="max-w-[760px]">
      {project ? (
        <div className="project-drawer space-y-6">
          <DrawerCard>
            <DrawerHead
              name={project.name}
              onEdit={onEdit}
              chips={
                <>
                  <Chip>{project.category || '未分类'}</Chip>
                  <Chip className={statusChipClass(project.status)}>{projectStatusLabel(project.status ?? '')}</Chip>
                  {tags.map((tag) => (
                    <button key={tag.id} type="button" className="max-w-full" onClick={() => onOpenTag(tag.id)}>
                      <TagChip color={tag.color}>
                        <span translate="no">{tag.name}</span>
                      </TagChip>
                    </button>
                  ))}
                </>
              }
            />
            <div className="mt-4 flex items-center gap-2 text-xs text-ink-500">
              优先级
              <span className="flex gap-1" role="img" aria-label={`优先级 ${project.priority ?? ''}`}>
                {priorityBars(project.priority).map((filled, index) => (
                  <span
                    key={index}
                    data-filled={filled ? 'true' : 'false'}
                    className={`h-2 w-5 rounded-full ${filled ? 'bg-amber-400' : 'bg-paper-200'}`}
                  />
                ))}
              </span>
            </div>
            <p className="mt-3 whitespace-pre-wrap text-sm text-ink-700">
              {recordText(project.description, '暂无项目描述。')}
            </p>
            <p className="mt-2 whitespace-pre-wrap text-sm text-ink-500">{recordText(project.notes, '暂无备注。')}</p>
            <div className="mt-4 grid grid-cols-3 gap-2">
              {(
                [
                  ['开始时间', project.start_at],
                  ['预期完成', project.expected_close_at],
                  ['最近更新', project.updated_at],
                ] as const
              ).map(([label, value]) => (
                <div key={label} className="rounded-xl border border-paper-200 bg-paper-50 px-3 py-2">
                  <p className="text-xs text-ink-500">{label}</p>
                  <p className="mt-0.5 text-sm font-medium text-ink-800">{formatDateTime(value)}</p>
                </div>
              ))}
            </div>
            <Counters className="mt-3" stats={profile?.stats} items={PROJECT_COUNTERS} />
          </DrawerCard>

          <ActionRow
            actions={[
              { label: '编辑事项', onClick: onEdit },
              { label: '新增联系', onClick: onAddInteraction },
              { label: '新增提醒', onClick: onAddReminder },
              { label: '在关系图谱中查看', onClick: onOpenGraph },
            ]}
          />

          <DrawerSection title="相关人物" empty="暂无关联人物。" count={people.length}>
            <div className="space-y-4">
              {groupByRole(people).map((group) => (
                <div key={group.role} className="project-role-group space-y-2">
                  <h4 className="text-xs font-semibold uppercase tracking-wide text-ink-500">{group.role}</h4>
                  {group.members.map((entry, index) => (
                    <PersonEntry
                      key={`${entry.person.id}-${index}`}
                      name={entry.person.name}
                      avatar={entry.person.avatar}
                      onOpen={() => void nested.openPerson(entry.person.id)}
                      onInteraction={onAddInteraction}
                      onReminder={onAddReminder}
                    >
                      <p className="text-xs text-ink-500">
                        {joinParts([
                          recordText(entry.person.title, '职位未填写'),
                          recordText(entry.person.organization?.name, '未关联组织'),
                        ])}
                      </p>
                      <p className="text-xs text-ink-500">
                        影响力 {entry.influence_level ?? ''} · 最近联系 {formatDateTime(entry.person.last_contact_at)}
                      </p>
                    </PersonEntry>
                  ))}
                </div>
              ))}
            </div>
          </DrawerSection>

          <DrawerSection title="关联组织" empty="暂无关联组织。" count={organizations.length}>
            <div className="space-y-2">
              {organizations.map((entry, index) => (
                <DrawerCard key={`${entry.organization.id}-${index}`}>
                  <p className="font-medium text-ink-950" translate="no">
                    {entry.organization.name}
                  </p>
                  <p className="text-xs text-ink-500">{organizationFactsView(entry.organization)}</p>
                  <p className="mt-1 text-xs text-ink-500">
                    项目角色：{entry.role ?? ''}
                    {entry.notes ? (
                      <>
                        {' · '}
                        <span translate="no">{entry.notes}</span>
                      </>
                    ) : null}
                  </p>
                  <div className="mt-3 flex flex-wrap gap-2">
                    <SmallButton onClick={() => onOpenOrganization(entry.organization.id)}>查看组织信息</SmallButton>
                    <SmallButton onClick={() => onOpenOrganization(entry.organization.id)}>
                      查看组织下关联人物
                    </SmallButton>
                  </div>
                </DrawerCard>
              ))}
            </div>
          </DrawerSection>

          <DrawerSection
            title="沟通时间线"
            empty="暂无联系记录。"
            count={interactions.length}
            action={
              timeline.toggle ? (
                <button
                  type="button"
                  className="text-xs font-medium text-blue-600 hover:underline"
                  onClick={() => setExpandedFor(expandedFor === projectId ? null : projectId)}
                >
                  {timeline.toggle}
                </button>
              ) : null
            }
          >
            <div className="space-y-2">
              {timeline.shown.map((interaction) => (
                <InteractionRow
                  key={interaction.id}
                  interaction={interaction}
                  withOrganizations
                  footer={
                    <>
                      {interaction.next_action ? (
                        <p className="mt-1 text-xs text-ink-600">
                          下一步：<span translate="no">{interaction.next_action}</span>
                        </p>
                      ) : null}
                      {interaction.next_follow_up_at ? (
                        <p className="mt-1 text-xs text-amber-700">
                          下次提醒：{formatDateTime(interaction.next_follow_up_at)}
                        </p>
                      ) : null}
                    </>
                  }
                />
              ))}
            </div>
          </DrawerSection>

          <ReminderList
            title="待处理提醒"
            reminders={reminders}
            other="organization"
            onAction={(action, target) => void onReminder(action, target)}
          />

          <DrawerSection title="项目局部图谱" empty="" count={1}>
            <ProjectLocalGraph graph={graph} />
            <div className="mt-2">
              <button type="button" className="app-button-secondary" onClick={onOpenGraph}>
                在关系图谱中查看
              </button>
            </div>
          </DrawerSection>

          <button
            type="button"
            className="w-full rounded-xl border border-rose-300 px-4 py-2 text-sm font-medium text-rose-700 hover:bg-rose-50"
            onClick={onDelete}
          >
            删除项目
          </button>
        </div>
      ) : null}
      <NestedPersonDetail nested={nested} onEdit={() => onFeedback('请到人物页编辑完整人物档案。', 'info')} />
    </SideDrawer>
  );
}
