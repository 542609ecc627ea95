// "/projects" ("要事"): the projects as cards with counters per status, filtered by text,
// category and status; a card opens the project's drawer, from which it is edited,
// deleted, followed up and shown on the graph. "?project=<id>" opens one project.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { FolderKanban, Plus } from 'lucide-react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { deleteProject } from '../../api';
import { projectProfileQuery, projectsQuery } from '../../api/queries';
import { confirmAction } from '../../components/ui/confirm';
import { InteractionDialog } from '../../components/entities/InteractionDialog';
import { PageHeader } from '../../components/ui/PageHeader';
import { PROJECT_CATEGORIES, PROJECT_STATUSES, projectStatusLabel } from '../../lib/projects';
import { ReminderDialog } from '../../components/entities/ReminderDialog';
import { Toast, type ToastTone, useToast } from '../../components/ui/Toast';
import { recordText, RecordText } from '../../components/ui/RecordText';
import { FilterControls } from '../../components/ui/FilterControls';
import { formatMonthDay } from '../../components/entities/drawerFormat';
import { OrganizationDrawer } from '../../components/entities/OrganizationDrawer';
import { ProjectDrawer, type FeedbackTone } from '../../components/entities/ProjectDrawer';
import type { ProjectProfile } from '../../api/records';
import { TagDrawer } from '../../components/entities/TagDrawer';
import { uiLocale } from '../../i18n';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import { useOpenedQuery } from '../../lib/useOpenedQuery';
import { useUiStore } from '../../lib/uiStore';
import { ProjectForm } from './ProjectForm';
import type { ProjectListItem } from '../../api/records';
import type { ProjectRecord } from './projectForm';
import {
  PROJECT_SEARCH_DELAY_MS,
  projectListQuery,
  projectOpenFailureText,
  projectParam,
  statusCounters,
} from './projectsRules';

// The cards hold no state of their own: drawn again only when the list changes, not with
// every drawer, dialog or toast of the page.
const ProjectCards = memo(function ProjectCards({
  projects,
  locale,
  onOpen,
}: {
  projects: readonly ProjectListItem[];
  locale: string;
  onOpen: (id: number) => Promise<void>;
}) {
  return (
    <div className="project-cards grid gap-4 lg:grid-cols-2">
      {projects.map((project) => (
        <button
          key={project.id}
          type="button"
          className="project-card app-panel flex flex-col gap-3 rounded-2xl border border-paper-200 bg-white p-4 text-left shadow-soft transition hover:border-paper-300"
          onClick={() => void onOpen(project.id)}
        >
          <div className="flex w-full items-start justify-between gap-3">
            <div className="min-w-0 space-y-2">
              <RecordText as="p" className="truncate font-semibold text-ink-950" value={project.name} />
              <div className="flex flex-wrap gap-1.5 text-xs">
                <span className="rounded-full border border-paper-200 bg-paper-100 px-2 py-0.5 text-ink-600">
                  {project.category || '未分类'}
                </span>
                <span className="rounded-full border border-blue-200 bg-blue-50 px-2 py-0.5 text-blue-700">
                  {projectStatusLabel(project.status)}
                </span>
                <span className="rounded-full border border-amber-200 bg-amber-50 px-2 py-0.5 text-amber-700">
                  优先级 {project.priority}
                </span>
              </div>
            </div>
            <div className="shrink-0 text-right">
              <p className="text-xs text-ink-500">预计</p>
              <p className="text-sm font-medium text-ink-800">{formatMonthDay(project.expected_close_at, locale)}</p>
            </div>
          </div>
          <p className="line-clamp-2 text-sm text-ink-600">{recordText(project.description, '暂无描述。')}</p>
          <p className="text-xs text-ink-500">
            {project.people_count ?? 0} 人 · {project.organization_count ?? 0} 组织 ·{' '}
            {formatMonthDay(project.updated_at, locale)} 更新
          </p>
        </button>
      ))}
    </div>
  );
});

export default function ProjectsPage() {
  const navigateToGraphFocus = useUiStore((state) => state.navigateToGraphFocus);
  const { toast, showToast, showError, clearToast } = useToast();
  const [filters, setFilters] = useState({ q: '', status: '', category: '' });
  const { q, status: statusFilter, category: categoryFilter } = filters;
  const bound = (key: keyof typeof filters) => ({
    value: filters[key],
    onChange: (value: string) => setFilters((previous) => ({ ...previous, [key]: value })),
  });
  const [form, setForm] = useState<{ open: boolean; project: ProjectRecord | null; profile: ProjectProfile | null }>({
    open: false,
    project: null,
    profile: null,
  });
  const shown = useOpenedQuery(projectProfileQuery);
  const profile = shown.data;
  const showProject = shown.show;
  const [interactionOpen, setInteractionOpen] = useState(false);
  const [reminderOpen, setReminderOpen] = useState(false);
  const [organizationDrawer, setOrganizationDrawer] = useState<{ id: number | null; open: boolean }>({
    id: null,
    open: false,
  });
  const [tagDrawer, setTagDrawer] = useState<{ id: number | null; open: boolean }>({ id: null, open: false });
  const lastHandledProjectParam = useRef<number | null>(null);

  const request = useDebouncedValue(projectListQuery(q, statusFilter, categoryFilter), PROJECT_SEARCH_DELAY_MS);
  const list = useQuery({ ...projectsQuery(request.value), placeholderData: keepPreviousData });
  const loading = list.isFetching || !request.settled;
  const projects = list.data?.items ?? [];
  const total = list.data?.total ?? 0;

  const openProject = useCallback(
    async (id: number, fromAddress = false) => {
      try {
        await showProject(id);
      } catch (error) {
        showToast(projectOpenFailureText(error, fromAddress), 'error');
      }
    },
    [showProject, showToast],
  );

  useEffect(() => {
    const id = projectParam(window.location.search);
    if (id === null || id === lastHandledProjectParam.current) return;
    lastHandledProjectParam.current = id;
    void openProject(id, true);
  }, [openProject]);

  const refresh = async (id?: number) => {
    // Writes invalidate what they change; this asks again for the list shown, joining a load under way.
    void list.refetch({ cancelRefetch: false });
    try {
      await shown.reload(id);
    } catch (error) {
      showError(error, '项目详情加载失败。');
    }
  };

  const closeDrawer = () => {
    shown.close();
    if (new URLSearchParams(window.location.search).has('project')) window.history.replaceState(null, '', '/projects');
  };

  const removeProject = async () => {
    if (!profile) return;
    const yes = await confirmAction({
      message: `确认删除项目「${profile.project.name ?? ''}」？沟通记录会保留，提醒将解除项目关联。`,
      confirmLabel: '删除',
      danger: true,
    });
    if (!yes) return;
    try {
      await deleteProject(profile.project.id);
      closeDrawer();
      shown.clear();
      showToast('已删除项目');
    } catch (error) {
      showError(error, '删除项目失败。');
    }
  };

  const projectId = profile?.project.id ?? null;
  const people = profile?.people ?? [];
  const organizations = profile?.organizations ?? [];

  return (
    <div className="projects-page mx-auto max-w-6xl space-y-6 p-6">
      <Toast toast={toast} onClose={clearToast} />
      <PageHeader
        title="要事"
        action={{ label: '新增项目', icon: Plus, onClick: () => setForm({ open: true, project: null, profile: null }) }}
      />
      {list.error ? (
        <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
          项目 / 机会加载失败，请稍后重试。
        </div>
      ) : null}
      <div className="project-counters grid grid-cols-3 gap-3 md:grid-cols-6">
        {[{ value: 'total', label: '总项目', count: total }, ...statusCounters(projects)].map((counter) => (
          <div
            key={counter.value}
            className="app-panel rounded-2xl border border-paper-200 bg-white px-4 py-3 shadow-soft"
          >
            <p className="text-xs text-ink-500">{counter.label}</p>
            <p className="mt-1 text-2xl font-semibold text-ink-950">{counter.count}</p>
          </div>
        ))}
      </div>
      <div className="project-filters app-panel grid gap-3 rounded-2xl border border-paper-200 bg-white p-4 md:grid-cols-[1fr_200px_200px]">
        <FilterControls
          className="app-input"
          filters={[
            { kind: 'text', label: '搜索', named: false, placeholder: '搜索项目名称、描述、备注', ...bound('q') },
            { kind: 'options', label: '类型', empty: '全部类型', options: PROJECT_CATEGORIES, ...bound('category') },
            { kind: 'options', label: '状态', empty: '全部状态', options: PROJECT_STATUSES, ...bound('status') },
          ]}
        />
      </div>
      {projects.length === 0 ? (
        <div className="projects-empty flex flex-col items-center justify-center gap-3 rounded-2xl border border-dashed border-paper-300 bg-paper-50/60 p-10 text-sm text-ink-500">
          <FolderKanban className="h-6 w-6 text-ink-400" />
          {loading ? '正在加载项目' : '还没有项目 / 机会'}
          <button
            type="button"
            className="app-button-primary"
            onClick={() => setForm({ open: true, project: null, profile: null })}
          >
            新建项目
          </button>
        </div>
      ) : (
        <ProjectCards projects={projects} locale={uiLocale()} onOpen={openProject} />
      )}

      <ProjectDrawer
        profile={profile}
        open={shown.open}
        onClose={closeDrawer}
        onEdit={() => profile && setForm({ open: true, project: profile.project, profile })}
        onDelete={() => void removeProject()}
        onAddInteraction={() => setInteractionOpen(true)}
        onAddReminder={() => setReminderOpen(true)}
        onOpenGraph={() => projectId !== null && navigateToGraphFocus(`project-${projectId}`, 1)}
        onRefresh={() => refresh()}
        onFeedback={(message: string, tone: FeedbackTone = 'success') => showToast(message, tone)}
        onOpenOrganization={(id) => setOrganizationDrawer({ id, open: true })}
        onOpenTag={(id) => setTagDrawer({ id, open: true })}
      />
      <ProjectForm
        open={form.open}
        project={form.project}
        profile={form.profile}
        onClose={() => setForm((previous) => ({ ...previous, open: false }))}
        onSuccess={(saved, message) => {
          setForm({ open: false, project: null, profile: null });
          void refresh(saved.id);
          showToast(message);
        }}
        onError={(message) => showToast(message, 'error')}
      />
      <InteractionDialog
        open={interactionOpen}
        initialProjectIds={projectId !== null ? [projectId] : []}
        initialPersonIds={people.map((entry) => entry.person.id)}
        initialOrganizationIds={organizations.map((entry) => entry.organization.id)}
        onClose={() => setInteractionOpen(false)}
        onSuccess={(_: unknown, message: string, tone: ToastTone) => {
          setInteractionOpen(false);
          void refresh();
          showToast(message, tone);
        }}
        onError={(message: string) => showToast(message, 'error')}
      />
      <ReminderDialog
        open={reminderOpen}
        initialProjectId={projectId}
        initialPersonId={people[0]?.person.id ?? null}
        initialOrganizationId={organizations[0]?.organization.id ?? null}
        titleHint={`跟进：${profile?.project.name ?? ''}`}
        onClose={() => setReminderOpen(false)}
        onSuccess={(_: unknown, message: string) => {
          setReminderOpen(false);
          void refresh();
          showToast(message);
        }}
        onError={(message: string) => showToast(message, 'error')}
      />
      <OrganizationDrawer
        organizationId={organizationDrawer.id}
        open={organizationDrawer.open}
        onClose={() => setOrganizationDrawer((previous) => ({ ...previous, open: false }))}
        onRefreshGraph={() => refresh()}
      />
      <TagDrawer
        tagId={tagDrawer.id}
        open={tagDrawer.open}
        onClose={() => setTagDrawer((previous) => ({ ...previous, open: false }))}
      />
    </div>
  );
}
