// "新增项目 / 机会" / "编辑项目 / 机会": a project with its members and their roles, tags,
// dates, priority and texts. Closing with unsaved edits asks first.
import { useEffect, useState } from 'react';
import { createProject, listTags, updateProject } from '../../api';
import { PROJECT_CATEGORIES, PROJECT_STATUSES } from '../../lib/projects';
import {
  addOrUpdate,
  FormDialog,
  useFormDialog,
  type AddOrEditWords,
  type FormField,
  type FormSetter,
  type SavingDialogProps,
} from '../../components/ui/FormDialog';
import { OptionSelect, optionValue, type SelectOption } from '../../components/ui/OptionSelect';
import { RecordPicker } from '../../components/ui/pickers';
import { DISCARD_QUESTION } from '../../components/ui/RecordEditor';
import type { ProjectProfile } from '../../api/records';
import type { ProjectPayload } from '../../api/records.generated';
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
  type ProjectProfileMembers,
  toggleId,
  withPersonInfluence,
  withPersonRole,
  type ProjectFormState,
  type ProjectRecord,
} from './projectForm';
import { type TagItem } from '../../api/records';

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

export interface ProjectFormProps extends SavingDialogProps<ProjectRecord> {
  project: ProjectRecord | null;
  profile: ProjectProfile | null;
}

const WORDS: AddOrEditWords = {
  add: { title: '新增项目 / 机会', submitLabel: '保存项目', saved: '已创建项目' },
  edit: { title: '编辑项目 / 机会', submitLabel: '保存项目', saved: '已更新项目' },
};

// The form starts from the project and its members; what else the profile holds does not
// reset it.
interface ResetKey extends ProjectProfileMembers {
  project: ProjectRecord | null;
}

const formFor = ({ project, ...members }: ResetKey) => initialProjectForm(project, members);

// The primary button says "保存中" while saving, without a turning mark.
const SUBMIT = { busyLabel: '保存中' };

export function ProjectForm({ project, profile, ...caller }: ProjectFormProps) {
  const { open } = caller;
  const [tags, setTags] = useState<TagItem[]>([]);

  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    listTags({ limit: 200 }).then(
      (page) => current && setTags(Array.isArray(page?.items) ? page.items : []),
      () => current && setTags([]),
    );
    return () => {
      current = false;
    };
  }, [open]);

  const words = WORDS[project ? 'edit' : 'add'];
  const dialog = useFormDialog({
    ...caller,
    resetKey: JSON.stringify({
      project,
      people: profile?.people ?? null,
      organizations: profile?.organizations ?? null,
    } satisfies ResetKey),
    formFor,
    discardQuestion: DISCARD_QUESTION,
    changed: projectFormDirty,
    build: (form: ProjectFormState) => buildProjectPayload(form, project, profile),
    send: addOrUpdate<ProjectPayload, ProjectRecord>(project, createProject, updateProject),
    failure: '保存项目失败。',
    saved: words.saved,
  });

  return (
    <FormDialog
      dialog={dialog}
      title={words.title}
      submitLabel={words.submitLabel}
      submit={SUBMIT}
      maxWidthClassName="max-w-5xl"
      className="project-form space-y-5"
      fields={projectFields(dialog.form, tags)}
    />
  );
}

function projectFields(form: ProjectFormState, tags: readonly TagItem[]): readonly FormField<ProjectFormState>[] {
  // The category a stored project has, even one outside the list, stays choosable.
  const categories: string[] = [...PROJECT_CATEGORIES];
  if (form.category !== '' && !categories.includes(form.category)) categories.push(form.category);
  return [
    {
      kind: 'row',
      className: 'grid gap-4 md:grid-cols-3',
      fields: [
        { kind: 'text', key: 'name', label: '名称', required: true, placeholder: '例如：A 轮融资机会' },
        { kind: 'select', key: 'category', label: '类型', options: [{ value: '', label: '未分类' }, ...categories] },
        { kind: 'select', key: 'status', label: '状态', options: withCurrent(PROJECT_STATUSES, form.status) },
      ],
    },
    {
      kind: 'row',
      className: 'grid gap-4 md:grid-cols-3',
      fields: [
        { kind: 'scale', key: 'priority', label: '优先级' },
        { kind: 'datetime', key: 'startAt', label: '开始时间' },
        { kind: 'datetime', key: 'expectedCloseAt', label: '预计完成 / 关闭' },
      ],
    },
    { kind: 'custom', name: 'members', render: (current, set) => <Members form={current} set={set} /> },
    { kind: 'custom', name: 'tags', render: (current, set) => <TagChoice form={current} set={set} tags={tags} /> },
    {
      kind: 'row',
      className: 'grid gap-4 md:grid-cols-2',
      fields: [
        {
          kind: 'textarea',
          key: 'description',
          label: '描述',
          placeholder: '项目背景、目标和判断',
          heightClassName: 'min-h-[96px] py-2',
        },
        {
          kind: 'textarea',
          key: 'notes',
          label: '备注',
          placeholder: '内部备注、风险、后续观察',
          heightClassName: 'min-h-[96px] py-2',
        },
      ],
    },
  ];
}

interface FormPart {
  form: ProjectFormState;
  set: FormSetter<ProjectFormState>;
}

function Members({ form, set }: FormPart) {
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
    <div className="grid gap-4 md:grid-cols-2">
      {MEMBER_KINDS.map(({ kind, key, label, className, title }) => (
        <div key={kind} className="space-y-3">
          <RecordPicker kind={kind} label={label} multiple selectedIds={form[key]} onChange={(ids) => set(key, ids)} />
          {form[key].length > 0 ? (
            <div className={`${className} space-y-2 rounded-xl border border-paper-200 bg-paper-50 p-3`}>
              <p className="text-sm font-medium text-ink-700">{title}</p>
              {form[key].map(kind === 'persons' ? personRoleRow : organizationRoleRow)}
            </div>
          ) : null}
        </div>
      ))}
    </div>
  );
}

function TagChoice({ form, set, tags }: FormPart & { tags: readonly TagItem[] }) {
  return (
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
  );
}
