// "新增项目 / 机会" / "编辑项目 / 机会": a project with its members and their roles, tags,
// dates, priority and texts. Closing with unsaved edits asks first.
import { useEffect, useId, useState, type ReactNode } from 'react';
import { createProject, listTags, updateProject } from '../../api';
import {
  DateTimeField,
  Modal,
  PROJECT_CATEGORIES,
  PROJECT_STATUSES,
  ScalePicker,
  confirmDiscard,
  errorText,
} from '../../components';
import { OptionSelect, optionValue, type SelectOption } from '../../components/OptionSelect';
import { RecordPicker } from '../../components/pickers';
import { DISCARD_QUESTION } from '../../components/RecordEditor';
import type { ProjectProfile } from '../../components/ProjectDrawer';
import { tagTint } from '../../lib/tagColor';
import {
  buildProjectPayload,
  DEFAULT_INFLUENCE,
  DEFAULT_ORGANIZATION_ROLE,
  DEFAULT_PERSON_ROLE,
  initialProjectForm,
  PROJECT_ORGANIZATION_ROLES,
  PROJECT_PERSON_ROLES,
  projectFormDirty,
  toggleId,
  withPersonInfluence,
  withPersonRole,
  type ProjectFormState,
  type ProjectRecord,
  type TagItem,
} from './projectForm';

// The members' pickers, each with its box of roles once a member is chosen.
const MEMBER_KINDS = [
  { kind: 'persons', key: 'personIds', label: '关联人物', className: 'project-person-roles', title: '人物角色' },
  {
    kind: 'organizations',
    key: 'organizationIds',
    label: '关联组织',
    className: 'project-organization-roles',
    title: '组织角色',
  },
] as const;

// The influence a person has on the project, 1 to 5 (the number a separate text for the
// translation).
const INFLUENCE_LEVELS = [1, 2, 3, 4, 5].map((level) => ({ value: level, label: ['影响力 ', level] }));

// A stored value outside the choices (an older role or status) stays choosable.
function withCurrent(choices: readonly SelectOption[], current: string): SelectOption[] {
  const known = choices.some((choice) => optionValue(choice).value === current);
  return known ? [...choices] : [...choices, current];
}

// The two free texts under the tags.
const PROJECT_TEXTS = [
  { key: 'description', label: '描述', placeholder: '项目背景、目标和判断' },
  { key: 'notes', label: '备注', placeholder: '内部备注、风险、后续观察' },
] as const;

// A field with its label above it.
function Labelled({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <label htmlFor={id} className="space-y-1.5">
      <span className="block text-sm font-medium text-ink-700">{label}</span>
      {children}
    </label>
  );
}

export interface ProjectFormProps {
  open: boolean;
  project: ProjectRecord | null;
  profile: ProjectProfile | null;
  onClose: () => void;
  onSuccess: (project: ProjectRecord, message: string) => void;
  onError: (message: string) => void;
}

export function ProjectForm({ open, project, profile, onClose, onSuccess, onError }: ProjectFormProps) {
  const baseId = useId();
  const [form, setForm] = useState<ProjectFormState>(() => initialProjectForm(project, profile));
  const [initial, setInitial] = useState<ProjectFormState>(form);
  const [tags, setTags] = useState<TagItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    listTags<TagItem>({ limit: 200 }).then(
      (page) => current && setTags(Array.isArray(page?.items) ? page.items : []),
      () => current && setTags([]),
    );
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const next = initialProjectForm(project, profile);
    setForm(next);
    setInitial(next);
    setError(null);
  }, [open, project, profile]);

  const set = <K extends keyof ProjectFormState>(key: K, value: ProjectFormState[K]) =>
    setForm((previous) => ({ ...previous, [key]: value }));

  const requestClose = async () => {
    if (await confirmDiscard(projectFormDirty(form, initial), DISCARD_QUESTION)) onClose();
  };

  const save = async () => {
    const built = buildProjectPayload(form, project, profile);
    if ('error' in built) {
      setError(built.error);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const saved = project
        ? await updateProject<ProjectRecord>(project.id, built.payload)
        : await createProject<ProjectRecord>(built.payload);
      setInitial(form);
      onSuccess(saved, project ? '已更新项目' : '已创建项目');
    } catch (failure) {
      const message = errorText(failure, '保存项目失败。');
      setError(message);
      onError(message);
    } finally {
      setSaving(false);
    }
  };

  // The category a stored project has, even one outside the list, stays choosable.
  const categories: string[] = [...PROJECT_CATEGORIES];
  if (form.category !== '' && !categories.includes(form.category)) categories.push(form.category);

  // The category and status selects, each under its label.
  const choice = (key: 'category' | 'status') => ({
    id: `${baseId}-${key}`,
    className: 'app-input',
    value: form[key],
    onChange: (value: string) => set(key, value),
  });
  const personRoleRow = (id: number, index: number) => (
    <div key={id} className="grid grid-cols-2 gap-2">
      <OptionSelect
        label={`人物角色 ${index + 1}`}
        className="app-input"
        value={form.personRoles[id]?.role || DEFAULT_PERSON_ROLE}
        onChange={(role) => set('personRoles', withPersonRole(form.personRoles, id, role))}
        options={withCurrent(PROJECT_PERSON_ROLES, form.personRoles[id]?.role || DEFAULT_PERSON_ROLE)}
      />
      <OptionSelect
        label={`影响力 ${index + 1}`}
        className="app-input"
        value={form.personRoles[id]?.influence_level ?? DEFAULT_INFLUENCE}
        onChange={(level) => set('personRoles', withPersonInfluence(form.personRoles, id, Number(level)))}
        options={INFLUENCE_LEVELS}
      />
    </div>
  );
  const organizationRoleRow = (id: number, index: number) => (
    <OptionSelect
      key={id}
      label={`组织角色 ${index + 1}`}
      className="app-input"
      value={form.organizationRoles[id]?.role || DEFAULT_ORGANIZATION_ROLE}
      onChange={(role) => set('organizationRoles', { ...form.organizationRoles, [id]: { role } })}
      options={withCurrent(PROJECT_ORGANIZATION_ROLES, form.organizationRoles[id]?.role || DEFAULT_ORGANIZATION_ROLE)}
    />
  );

  return (
    <Modal
      open={open}
      title={project ? '编辑项目 / 机会' : '新增项目 / 机会'}
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-5xl"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving} onClick={() => void save()}>
            {saving ? '保存中' : '保存项目'}
          </button>
        </>
      }
    >
      <div className="project-form space-y-5">
        {error ? (
          <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {error}
          </div>
        ) : null}
        <div className="grid gap-4 md:grid-cols-3">
          <Labelled id={`${baseId}-name`} label="名称 *">
            <input
              id={`${baseId}-name`}
              className="app-input"
              placeholder="例如：A 轮融资机会"
              value={form.name}
              onChange={(event) => set('name', event.target.value)}
            />
          </Labelled>
          <Labelled id={`${baseId}-category`} label="类型">
            <OptionSelect {...choice('category')} empty="未分类" options={categories} />
          </Labelled>
          <Labelled id={`${baseId}-status`} label="状态">
            <OptionSelect {...choice('status')} options={withCurrent(PROJECT_STATUSES, form.status)} />
          </Labelled>
        </div>
        <div className="grid gap-4 md:grid-cols-3">
          <ScalePicker label="优先级" value={form.priority} onChange={(value) => set('priority', value)} />
          <DateTimeField label="开始时间" value={form.startAt} onChange={(value) => set('startAt', value)} />
          <DateTimeField
            label="预计完成 / 关闭"
            value={form.expectedCloseAt}
            onChange={(value) => set('expectedCloseAt', value)}
          />
        </div>
        <div className="grid gap-4 md:grid-cols-2">
          {MEMBER_KINDS.map(({ kind, key, label, className, title }) => (
            <div key={kind} className="space-y-3">
              <RecordPicker
                kind={kind}
                label={label}
                multiple
                selectedIds={form[key]}
                onChange={(ids) => set(key, ids)}
              />
              {form[key].length > 0 ? (
                <div className={`${className} space-y-2 rounded-xl border border-paper-200 bg-paper-50 p-3`}>
                  <p className="text-sm font-medium text-ink-700">{title}</p>
                  {form[key].map(kind === 'persons' ? personRoleRow : organizationRoleRow)}
                </div>
              ) : null}
            </div>
          ))}
        </div>
        <div className="space-y-2">
          <p className="text-sm font-medium text-ink-700">标签</p>
          {tags.length === 0 ? (
            <p className="text-sm text-ink-500">暂无标签。</p>
          ) : (
            <div className="flex flex-wrap gap-2">
              {tags.map((tag) => {
                const chosen = form.tagIds.includes(tag.id);
                return (
                  <button
                    key={tag.id}
                    type="button"
                    aria-pressed={chosen}
                    className={`project-tag-chip rounded-full border px-3 py-1 text-xs font-medium ${chosen ? 'tag-tint' : 'bg-white text-ink-600'}`}
                    style={{ borderColor: `${tag.color}40`, ...(chosen ? tagTint(tag.color, '18') : undefined) }}
                    onClick={() => set('tagIds', toggleId(form.tagIds, tag.id))}
                    translate="no"
                  >
                    {tag.name}
                  </button>
                );
              })}
            </div>
          )}
        </div>
        <div className="grid gap-4 md:grid-cols-2">
          {PROJECT_TEXTS.map(({ key, label, placeholder }) => (
            <Labelled key={key} id={`${baseId}-${key}`} label={label}>
              <textarea
                id={`${baseId}-${key}`}
                rows={4}
                className="app-input min-h-[96px] py-2"
                placeholder={placeholder}
                value={form[key]}
                onChange={(event) => set(key, event.target.value)}
              />
            </Labelled>
          ))}
        </div>
      </div>
    </Modal>
  );
}
