// A tag's work area: the persons, matters, organizations and relationships that carry it,
// with editing and deleting the tag and the actions on what it holds. Shown as a side
// drawer, or embedded as a section of another dialog.
import type { TagProfile } from '../../api/records.generated';
import { useState } from 'react';
import { deleteTag } from '../../api';
import { tagProfileQuery } from '../../api/queries';
import { EntityDrawer, MatterList, MemberList, useEntityDrawer, type EntityDrawerProps } from './EntityDrawer';
import { InteractionDialog } from './InteractionDialog';
import { DeleteDialog } from '../ui/DeleteDialog';
import { OrganizationDrawer } from './OrganizationDrawer';
import { ReminderDialog } from './ReminderDialog';
import { TagEditor } from './TagEditor';
import { showPageToast, type ToastTone } from '../ui/Toast';
import { errorText } from '../ui/errorText';
import { projectStatusLabel } from '../../lib/projects';
import { formatDateTime } from './drawerFormat';
import { joinParts, organizationFactsView, recordText } from '../ui/RecordText';
import { ActionRow, Counters, type CounterRow, DrawerCard, DrawerList, LinkedCard } from './drawerParts';

const TAG_COUNTERS: readonly CounterRow[] = [
  ['人物', 'people_count'],
  ['项目', 'project_count'],
  ['组织', 'organization_count'],
  ['关系', 'relationship_count'],
];

type SubDialog = 'edit';

export interface TagDrawerProps extends EntityDrawerProps {
  tagId: number | null;
}

const TAG_DRAWER = {
  className: 'tag-drawer',
  loadingText: '正在加载标签详情。',
  failedText: '标签详情加载失败。',
};

export function TagDrawer({ tagId, ...host }: TagDrawerProps) {
  const { onClose, onRefreshGraph } = host;
  // Another tag opened from a nested project takes this drawer's place until it closes.
  const [shownTag, setShownTag] = useState<{ for: number | null; id: number } | null>(null);
  const currentId = shownTag && shownTag.for === tagId ? shownTag.id : tagId;
  const drawer = useEntityDrawer<TagProfile, SubDialog>({ ...host, id: currentId, query: tagProfileQuery });
  const { profile, showToast, navigateToGraphFocus, subDialog, setSubDialog, closeSubDialog, member } = drawer;
  const { matter, subDone, subError } = drawer;
  const [organization, setOrganization] = useState<{ id: number | null; open: boolean }>({ id: null, open: false });
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const tag = profile?.tag ?? null;

  const confirmDelete = async () => {
    if (!tag) return;
    setDeleting(true);
    try {
      await deleteTag(tag.id);
      await onRefreshGraph?.();
      // The drawer closes with the tag, and its own toast with it.
      showPageToast('标签已删除。');
      setDeleteOpen(false);
      onClose();
    } catch (error) {
      showToast(errorText(error, '标签删除失败。'), 'error');
    } finally {
      setDeleting(false);
    }
  };

  const people = profile?.people ?? [];
  const projects = profile?.projects ?? [];
  const organizations = profile?.organizations ?? [];
  const relationships = profile?.relationships ?? [];

  return (
    <EntityDrawer
      state={drawer}
      kind={TAG_DRAWER}
      title={recordText(tag?.name, '标签详情')}
      matterActions={{
        onAddInteraction: () => showToast('请先从人物或联系记录入口记录联系。', 'info'),
        onAddReminder: () => showToast('请先从人物或提醒入口添加提醒。', 'info'),
        onOpenOrganization: (id) => setOrganization({ id, open: true }),
        onOpenTag: (id) => {
          if (id === currentId) return;
          matter.close();
          setShownTag({ for: tagId, id });
        },
      }}
      dialogs={
        <>
          <TagEditor tag={tag} {...drawer.editor} />
          <InteractionDialog
            open={subDialog === 'personInteraction'}
            initialPersonIds={member ? [member.id] : []}
            onClose={closeSubDialog}
            onSuccess={(_: unknown, message: string, tone: ToastTone) => subDone(message, tone)}
            onError={subError}
          />
          <ReminderDialog
            open={subDialog === 'personReminder'}
            initialPersonId={member?.id ?? null}
            onClose={closeSubDialog}
            onSuccess={(_: unknown, message: string) => subDone(message)}
            onError={subError}
          />
          <TagDeleteDialog
            tag={deleteOpen ? tag : null}
            deleting={deleting}
            onClose={() => setDeleteOpen(false)}
            onConfirm={() => void confirmDelete()}
          />
        </>
      }
      after={
        <OrganizationDrawer
          organizationId={organization.id}
          open={organization.open}
          onClose={() => setOrganization((previous) => ({ ...previous, open: false }))}
          onRefreshGraph={onRefreshGraph}
        />
      }
    >
      {tag ? (
        <>
          <DrawerCard>
            <div className="flex items-start justify-between gap-3">
              <div className="flex min-w-0 items-start gap-3">
                <span
                  className="mt-1.5 h-3.5 w-3.5 shrink-0 rounded-full"
                  style={{ backgroundColor: tag.color ?? undefined }}
                />
                <div className="min-w-0">
                  <p className="text-lg font-semibold text-ink-950" translate="no">
                    {tag.name}
                  </p>
                  <p className="mt-1 whitespace-pre-wrap text-sm text-ink-600">
                    {recordText(tag.description, '暂无标签描述。')}
                  </p>
                </div>
              </div>
              <div className="flex shrink-0 gap-2">
                <button type="button" className="app-button-secondary" onClick={() => setSubDialog('edit')}>
                  编辑
                </button>
                <button
                  type="button"
                  className="app-button-secondary"
                  disabled={deleting}
                  onClick={() => setDeleteOpen(true)}
                >
                  删除
                </button>
              </div>
            </div>
            <Counters className="mt-4" stats={profile?.stats} items={TAG_COUNTERS} />
          </DrawerCard>

          <ActionRow
            actions={[
              { label: '编辑标签', onClick: () => setSubDialog('edit') },
              {
                label: deleting ? '正在删除' : '删除标签',
                onClick: () => setDeleteOpen(true),
                disabled: deleting,
                className: '!border-rose-200 !text-rose-700',
              },
              { label: '在关系图谱中查看', onClick: () => navigateToGraphFocus(`tag-${tag.id}`, 1) },
            ]}
          />

          <MemberList state={drawer} title="关联人物" empty="暂无关联人物。" items={people}>
            {(item) => (
              <>
                <p className="text-xs text-ink-500">
                  {joinParts([recordText(item.title, '职位未填写'), recordText(item.organization?.name, '未关联组织')])}
                </p>
                <p className="text-xs text-ink-500">
                  重要度 {item.importance ?? ''} · 最近联系 {formatDateTime(item.last_contact_at)}
                </p>
              </>
            )}
          </MemberList>

          <MatterList state={drawer} items={projects}>
            {(item) => (
              <>
                <p className="text-xs text-ink-500">
                  {joinParts([
                    item.category || '未分类',
                    projectStatusLabel(item.status ?? ''),
                    `优先级 ${item.priority ?? ''}`,
                  ])}
                </p>
                <p className="text-xs text-ink-500">
                  人物 {item.people_count ?? 0} · 组织 {item.organization_count ?? 0} · 预期{' '}
                  {formatDateTime(item.expected_close_at)}
                </p>
              </>
            )}
          </MatterList>

          {/* No editor of the page tags an organization or a relationship, so these two
              sections show only what files written elsewhere link to the tag. */}
          {organizations.length > 0 ? (
            <DrawerList title="关联组织" empty="暂无关联组织。" items={organizations}>
              {(item) => (
                <LinkedCard
                  name={item.name}
                  actions={[
                    ['打开组织详情', () => setOrganization({ id: item.id, open: true })],
                    ['图谱聚焦', () => navigateToGraphFocus(`organization-${item.id}`, 1)],
                  ]}
                >
                  <p className="text-xs text-ink-500">{organizationFactsView(item)}</p>
                  <p className="text-xs text-ink-500">
                    关联人物 {item.people_count ?? 0} · 相关事项 {item.project_count ?? 0}
                  </p>
                </LinkedCard>
              )}
            </DrawerList>
          ) : null}

          {relationships.length > 0 ? (
            <DrawerList title="标签关系簇" empty="暂无标签内人物关系。" items={relationships}>
              {(item) => (
                <DrawerCard>
                  <p className="font-medium text-ink-950">
                    {joinParts(
                      [
                        recordText(item.source_person?.name, '未知人物'),
                        recordText(item.target_person?.name, '未知人物'),
                      ],
                      ' - ',
                    )}
                  </p>
                  <p className="text-xs text-ink-500">
                    {recordText(item.relation_type)} · 强度 {item.strength ?? ''}
                  </p>
                  {item.notes ? (
                    <p className="mt-1 text-sm text-ink-600" translate="no">
                      {item.notes}
                    </p>
                  ) : null}
                </DrawerCard>
              )}
            </DrawerList>
          ) : null}
        </>
      ) : null}
    </EntityDrawer>
  );
}

// The question before a tag goes, asked by its drawer and by the tags page alike; shown
// while `tag` is set.
export function TagDeleteDialog({
  tag,
  deleting,
  onClose,
  onConfirm,
}: {
  tag: { name: string } | null;
  deleting: boolean;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <DeleteDialog
      open={tag !== null}
      title="删除标签"
      description={`确认删除「${tag?.name ?? ''}」？人物、项目和图谱上的标签关联会一起解除。`}
      deleting={deleting}
      busyLabel="删除中"
      onClose={onClose}
      onCancel={onClose}
      onConfirm={onConfirm}
    />
  );
}
