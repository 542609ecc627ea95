// The panel of a graph node other than a person: organizations and tags open their
// drawers; the owner ("self") and projects open a dialog with the node's neighbourhood and,
// for a project, its summary and follow-up actions.
import { useState } from 'react';
import { Building2, FolderKanban, Tag } from 'lucide-react';
import { useQuery } from '@tanstack/react-query';
import { ownerProfileQuery, projectProfileQuery } from '../../api/queries';
import { InteractionDialog } from '../../components/entities/InteractionDialog';
import { Modal } from '../../components/ui/Modal';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import { projectStatusLabel } from '../../lib/projects';
import { recordText } from '../../components/ui/RecordText';
import { ReminderDialog } from '../../components/entities/ReminderDialog';
import { Toast, type ToastTone, useToast } from '../../components/ui/Toast';
import { OrganizationDrawer } from '../../components/entities/OrganizationDrawer';
import { TagDrawer } from '../../components/entities/TagDrawer';
import { navigate, useUiStore } from '../../lib/uiStore';
import { typeColor, type GraphNode } from './graphModel';
import { selfPanelFacts } from './graphPanels';

export interface GraphNodeDialogProps {
  node: GraphNode;
  open: boolean;
  onClose: () => void;
  onFocusEgo: (node: GraphNode, depth: 1 | 2) => void;
  onRefreshGraph: () => void;
}

function GraphNodeHeader({ node }: { node: GraphNode }) {
  const Icon = node.type === 'organization' ? Building2 : node.type === 'project' ? FolderKanban : Tag;
  return (
    <div className="graph-node-header flex items-center gap-4">
      {node.type === 'self' || node.type === 'person' ? (
        <PersonAvatar name={node.label} avatar={node.avatar} size="lg" selected />
      ) : (
        <span
          className="flex h-16 w-16 shrink-0 items-center justify-center rounded-2xl text-white"
          style={{ backgroundColor: node.color || typeColor(node.type) }}
        >
          <Icon className="h-7 w-7" />
        </span>
      )}
      <div className="min-w-0">
        <p className="truncate text-xl font-semibold text-ink-950" translate="no">
          {node.label}
        </p>
        <p className="truncate text-sm text-ink-500">{recordText(node.title, '标题未填写')}</p>
        <span className="mt-1 inline-flex rounded-full border border-paper-200 bg-paper-100 px-2 py-0.5 text-xs text-ink-600">
          {`${node.degree ?? 0} 条联结`}
        </span>
      </div>
    </div>
  );
}

function NeighbourhoodSection({
  node,
  onFocusEgo,
}: {
  node: GraphNode;
  onFocusEgo: GraphNodeDialogProps['onFocusEgo'];
}) {
  return (
    <section className="space-y-2">
      <h3 className="text-sm font-semibold text-ink-800">邻域探索</h3>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="app-button-secondary" onClick={() => onFocusEgo(node, 1)}>
          查看直接关系
        </button>
        <button type="button" className="app-button-secondary" onClick={() => onFocusEgo(node, 2)}>
          查看更多关联
        </button>
      </div>
    </section>
  );
}

export function GraphNodeDialog(props: GraphNodeDialogProps) {
  const { node, open, onClose, onRefreshGraph } = props;
  if (node.type === 'organization')
    return (
      <OrganizationDrawer organizationId={node.ref_id} open={open} onClose={onClose} onRefreshGraph={onRefreshGraph} />
    );
  if (node.type === 'tag')
    return <TagDrawer tagId={node.ref_id} open={open} onClose={onClose} onRefreshGraph={onRefreshGraph} />;
  return <NodeDialog {...props} />;
}

function NodeDialog({ node, open, onClose, onFocusEgo, onRefreshGraph }: GraphNodeDialogProps) {
  const setActiveRoute = useUiStore((state) => state.setActiveRoute);
  const { toast, showToast, clearToast } = useToast();
  const [openAction, setOpenAction] = useState<'none' | 'interaction' | 'reminder'>('none');
  const isProject = node.type === 'project';
  const refId = node.ref_id;
  const loaded = useQuery({ ...projectProfileQuery(refId), enabled: open && isProject });
  const profile = isProject ? (loaded.data ?? null) : null;
  // The owner's own facts, as the profile page shows and edits them.
  const owner = useQuery({ ...ownerProfileQuery(), enabled: open && node.type === 'self' });
  const selfFacts = selfPanelFacts(owner.data, node.metadata);
  const error = isProject && loaded.error && !loaded.isFetching ? '项目详情加载失败。' : null;
  const people = profile?.people ?? [];
  const organizations = profile?.organizations ?? [];

  const actionDone = (message: string, tone: ToastTone = 'success') => {
    setOpenAction('none');
    onRefreshGraph();
    showToast(message, tone);
  };
  const actionFailed = (message: string) => showToast(message, 'error');

  return (
    <>
      <Modal
        open={open}
        title={node.label || '节点详情'}
        description="图谱节点档案"
        onClose={onClose}
        maxWidthClassName="max-w-5xl"
      >
        <div className="graph-node-dialog space-y-6">
          {error ? (
            <p className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">{error}</p>
          ) : null}
          <GraphNodeHeader node={node} />
          {node.type === 'self' ? (
            <section className="space-y-3 rounded-2xl border border-paper-200 bg-paper-50 p-4">
              <h3 className="text-sm font-semibold text-ink-800">个人档案</h3>
              <p className="whitespace-pre-wrap text-sm text-ink-700">{selfFacts.bio}</p>
              <dl className="grid grid-cols-2 gap-2 text-sm">
                <div>
                  <dt className="text-ink-500">城市</dt>
                  <dd className="text-ink-800">{selfFacts.city}</dd>
                </div>
                <div>
                  <dt className="text-ink-500">邮箱</dt>
                  <dd className="text-ink-800">{selfFacts.email}</dd>
                </div>
              </dl>
              <button
                type="button"
                className="app-button-secondary"
                onClick={() => {
                  onClose();
                  navigate('profile');
                }}
              >
                编辑个人档案
              </button>
            </section>
          ) : null}
          <NeighbourhoodSection node={node} onFocusEgo={onFocusEgo} />
          {profile ? (
            <section className="project-summary space-y-3 rounded-2xl border border-paper-200 bg-paper-50 p-4">
              <h3 className="text-sm font-semibold text-ink-800">项目画像</h3>
              <dl className="grid grid-cols-3 gap-2 text-sm">
                <div>
                  <dt className="text-ink-500">类型</dt>
                  <dd className="text-ink-800">{profile.project.category || '未分类'}</dd>
                </div>
                <div>
                  <dt className="text-ink-500">状态</dt>
                  <dd className="text-ink-800">{projectStatusLabel(profile.project.status ?? '')}</dd>
                </div>
                <div>
                  <dt className="text-ink-500">优先级</dt>
                  <dd className="text-ink-800">{profile.project.priority ?? ''}</dd>
                </div>
              </dl>
              <div className="flex flex-wrap gap-2">
                <button type="button" className="app-button-secondary" onClick={() => setOpenAction('interaction')}>
                  记录联系
                </button>
                <button type="button" className="app-button-secondary" onClick={() => setOpenAction('reminder')}>
                  添加提醒
                </button>
                <button
                  type="button"
                  className="app-button-secondary"
                  title="在要事中打开"
                  onClick={() => {
                    window.history.pushState(null, '', `/projects?project=${refId}`);
                    setActiveRoute('projects');
                  }}
                >
                  项目节点
                </button>
              </div>
              {people.length === 0 ? (
                <p className="text-sm text-ink-500">暂无关联人物。</p>
              ) : (
                <ul className="space-y-1.5">
                  {people.slice(0, 4).map((entry, index) => (
                    <li
                      key={`${entry.person.id}-${index}`}
                      className="rounded-xl border border-paper-200 bg-white px-3 py-2 text-sm"
                    >
                      <p className="font-medium text-ink-900" translate="no">
                        {entry.person.name}
                      </p>
                      <p className="text-xs text-ink-500">
                        {entry.role ?? ''} · 影响力 {entry.influence_level ?? ''}
                      </p>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          ) : null}
        </div>
        <Toast toast={toast} onClose={clearToast} />
      </Modal>
      {profile ? (
        <>
          <InteractionDialog
            open={openAction === 'interaction'}
            initialProjectIds={[refId]}
            initialPersonIds={people.map((entry) => entry.person.id)}
            initialOrganizationIds={organizations.map((entry) => entry.organization.id)}
            onClose={() => setOpenAction('none')}
            onSuccess={(_: unknown, message: string, tone: ToastTone) => actionDone(message, tone)}
            onError={actionFailed}
          />
          <ReminderDialog
            open={openAction === 'reminder'}
            initialProjectId={refId}
            initialPersonId={people[0]?.person.id ?? null}
            initialOrganizationId={organizations[0]?.organization.id ?? null}
            titleHint={`提醒：${node.label}`}
            onClose={() => setOpenAction('none')}
            onSuccess={(_: unknown, message: string) => actionDone(message)}
            onError={actionFailed}
          />
        </>
      ) : null}
    </>
  );
}
