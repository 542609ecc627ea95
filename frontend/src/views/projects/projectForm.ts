// The project form's record ↔ payload rules: what the fields start from, what a save
// sends, and whether anything was changed.
import type { ProjectListItem, ProjectProfile } from '../../api/records';
import type { ProjectOrganizationPayload, ProjectPayload, ProjectPersonPayload } from '../../api/records.generated';
import { PROJECT_CATEGORIES } from '../../lib/projects';
import { toIsoOrNull, toLocalInputValue } from '../../components/ui/dates';
import type { Built } from '../../components/ui/FormDialog';

export const PROJECT_PERSON_ROLES = ['决策人', '影响人', '推荐人', '关键联系人', '参与人', '执行人'] as const;
export const PROJECT_ORGANIZATION_ROLES = ['客户方', '合作方', '投资方', '供应方', '主办方', '内部组织'] as const;
export const DEFAULT_PERSON_ROLE = '参与人';
export const DEFAULT_ORGANIZATION_ROLE = '合作方';
export const DEFAULT_INFLUENCE = 3;

// A project as the form starts from it: the list's record without the list's figures. One
// from a project's profile may lack its closing date and its tags.
export type ProjectRecord = Omit<ProjectListItem, ListOnly | 'closed_at' | 'tags'> &
  Partial<Pick<ProjectListItem, 'closed_at' | 'tags'>>;
type ListOnly = 'created_at' | 'updated_at' | 'people_count' | 'organization_count';

// The members of a project's profile as the form reads them: who they are (by number) and
// their roles.
type ProfilePerson = ProjectProfile['people'][number];
type ProfileOrganization = ProjectProfile['organizations'][number];
export interface ProjectProfileMembers {
  people:
    | ({ person: Pick<ProfilePerson['person'], 'id'> } & Pick<ProfilePerson, 'role' | 'influence_level' | 'notes'>)[]
    | null;
  organizations:
    | ({ organization: Pick<ProfileOrganization['organization'], 'id'> } & Pick<
        ProfileOrganization,
        'role' | 'notes'
      >)[]
    | null;
}

export interface PersonRole {
  role: string;
  influence_level: number;
}

export interface ProjectFormState {
  name: string;
  category: string;
  status: string;
  priority: number;
  description: string;
  notes: string;
  startAt: string;
  expectedCloseAt: string;
  personIds: number[];
  organizationIds: number[];
  tagIds: number[];
  personRoles: Record<number, Partial<PersonRole>>;
  organizationRoles: Record<number, { role?: string }>;
}

// A new project starts in the first category; a stored project keeps what it has, and one
// without a category stays without one (the form offers "未分类" for that).
export function initialProjectForm(
  record: ProjectRecord | null,
  profile: ProjectProfileMembers | null,
): ProjectFormState {
  const personRoles: Record<number, Partial<PersonRole>> = {};
  for (const entry of profile?.people ?? []) {
    if (personRoles[entry.person.id]) continue;
    personRoles[entry.person.id] = {
      role: entry.role ?? undefined,
      influence_level: entry.influence_level ?? undefined,
    };
  }
  const organizationRoles: Record<number, { role?: string }> = {};
  for (const entry of profile?.organizations ?? []) {
    if (organizationRoles[entry.organization.id]) continue;
    organizationRoles[entry.organization.id] = { role: entry.role ?? undefined };
  }
  return {
    name: record?.name ?? '',
    category: record ? (record.category ?? '') : PROJECT_CATEGORIES[0],
    status: record?.status || 'lead',
    priority: record?.priority ?? 3,
    description: record?.description ?? '',
    notes: record?.notes ?? '',
    startAt: toLocalInputValue(record?.start_at),
    expectedCloseAt: toLocalInputValue(record?.expected_close_at),
    personIds: distinct((profile?.people ?? []).map((entry) => entry.person.id)),
    organizationIds: distinct((profile?.organizations ?? []).map((entry) => entry.organization.id)),
    tagIds: distinct((record?.tags ?? []).map((tag) => tag.id)),
    personRoles,
    organizationRoles,
  };
}

function distinct(ids: number[]): number[] {
  return [...new Set(ids)];
}

function trimmedOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

// The payload of a save, or the message that stops it. An update replaces the whole
// stored project, so what the form does not show (the close date, member notes) is sent
// back as it was rather than dropped.
export function buildProjectPayload(
  form: ProjectFormState,
  record: ProjectRecord | null = null,
  profile: ProjectProfileMembers | null = null,
): Built<ProjectPayload> {
  const name = form.name.trim();
  if (name === '') return { ok: false, error: '项目名称不能为空。' };
  const personNotes = new Map<number, string>();
  for (const entry of profile?.people ?? []) {
    if (typeof entry.notes === 'string' && !personNotes.has(entry.person.id))
      personNotes.set(entry.person.id, entry.notes);
  }
  const organizationNotes = new Map<number, string>();
  for (const entry of profile?.organizations ?? []) {
    if (typeof entry.notes === 'string' && !organizationNotes.has(entry.organization.id))
      organizationNotes.set(entry.organization.id, entry.notes);
  }
  const payload: ProjectPayload = {
    name,
    category: form.category === '' ? null : form.category,
    status: form.status,
    priority: form.priority,
    description: trimmedOrNull(form.description),
    notes: trimmedOrNull(form.notes),
    start_at: form.startAt === '' ? null : toIsoOrNull(form.startAt),
    expected_close_at: form.expectedCloseAt === '' ? null : toIsoOrNull(form.expectedCloseAt),
    tag_ids: distinct(form.tagIds),
    people: [],
    organizations: [],
  };
  if (record?.closed_at) payload.closed_at = record.closed_at;
  payload.people = distinct(form.personIds).map((id) => {
    const member: ProjectPersonPayload = {
      person_id: id,
      role: form.personRoles[id]?.role || DEFAULT_PERSON_ROLE,
      influence_level: form.personRoles[id]?.influence_level ?? DEFAULT_INFLUENCE,
    };
    const notes = personNotes.get(id);
    if (notes !== undefined) member.notes = notes;
    return member;
  });
  payload.organizations = distinct(form.organizationIds).map((id) => {
    const member: ProjectOrganizationPayload = {
      organization_id: id,
      role: form.organizationRoles[id]?.role || DEFAULT_ORGANIZATION_ROLE,
    };
    const notes = organizationNotes.get(id);
    if (notes !== undefined) member.notes = notes;
    return member;
  });
  return { ok: true, payload };
}

// Choosing a role keeps the influence level (3 when none); choosing a level keeps the role.
export function withPersonRole(
  roles: ProjectFormState['personRoles'],
  id: number,
  role: string,
): ProjectFormState['personRoles'] {
  return { ...roles, [id]: { role, influence_level: roles[id]?.influence_level ?? DEFAULT_INFLUENCE } };
}

export function withPersonInfluence(
  roles: ProjectFormState['personRoles'],
  id: number,
  level: number,
): ProjectFormState['personRoles'] {
  return { ...roles, [id]: { role: roles[id]?.role || DEFAULT_PERSON_ROLE, influence_level: level } };
}

export function toggleId(ids: readonly number[], id: number): number[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

// Whether the form differs from where it started in anything a save would send.
export function projectFormDirty(form: ProjectFormState, initial: ProjectFormState): boolean {
  const sent = (state: ProjectFormState) =>
    JSON.stringify([
      state.name.trim(),
      state.category,
      state.status,
      state.priority,
      state.description.trim(),
      state.notes.trim(),
      state.startAt,
      state.expectedCloseAt,
      [...new Set(state.tagIds)].sort((a, b) => a - b),
      distinct(state.personIds).map((id) => [
        id,
        state.personRoles[id]?.role || DEFAULT_PERSON_ROLE,
        state.personRoles[id]?.influence_level ?? DEFAULT_INFLUENCE,
      ]),
      distinct(state.organizationIds).map((id) => [id, state.organizationRoles[id]?.role || DEFAULT_ORGANIZATION_ROLE]),
    ]);
  return sent(form) !== sent(initial);
}
