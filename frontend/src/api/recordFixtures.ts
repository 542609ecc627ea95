// Records as the back end answers them, for the page's tests: every field present with a
// plain value, the test naming only what it is about.
import {
  namedPersonItem,
  type Interaction,
  type OrganizationRead,
  type PersonArchive,
  type PersonListItem,
  type PersonRead,
  type PersonProfile,
  type Reminder,
  type Tag,
  type TodayOverview,
} from './records';

export const personItem = (id: number, extra: Partial<PersonListItem> = {}): PersonListItem => ({
  ...namedPersonItem(id, `P${id}`),
  ...extra,
});

export const personRead = (id: number, extra: Partial<PersonRead> = {}): PersonRead => ({
  ...namedPersonItem(id, `P${id}`),
  closeness: 3,
  trust_level: 3,
  source: null,
  notes: null,
  preferences: null,
  cautions: null,
  birthday: null,
  anniversary: null,
  tag_ids: [],
  ...extra,
});

// A person's profile with nothing around the person but what `parts` gives.
export const personProfile = (person: PersonRead, parts: Partial<PersonProfile> = {}): PersonProfile => ({
  person,
  organization: null,
  tags: [],
  relationships: [],
  recent_interactions: [],
  pending_reminders: [],
  related_projects: [],
  archives: [],
  stats: {
    relationship_count: 0,
    interaction_count: 0,
    pending_reminder_count: 0,
    archive_count: 0,
    project_count: 0,
    active_project_count: 0,
  },
  ...parts,
});

const personBriefs = (ids: readonly number[]) => ids.map((id) => ({ id, name: `P${id}`, avatar: null }));

export const interactionItem = (
  id: number,
  personIds: readonly number[] = [],
  extra: Partial<Interaction> = {},
): Interaction => ({
  id,
  title: `I${id}`,
  interaction_type: '微信',
  occurred_at: '2026-01-01T01:00:00.000Z',
  summary: null,
  details: null,
  next_action: null,
  next_follow_up_at: null,
  mood: null,
  created_at: '',
  updated_at: '',
  persons: personBriefs(personIds),
  organizations: [],
  projects: [],
  ...extra,
});

export const organizationRead = (id: number, extra: Partial<OrganizationRead> = {}): OrganizationRead => ({
  id,
  name: `O${id}`,
  type: null,
  industry: null,
  region: null,
  address: null,
  website: null,
  notes: null,
  created_at: '',
  updated_at: '',
  ...extra,
});

export const reminderItem = (id: number, personId: number | null, extra: Partial<Reminder> = {}): Reminder => ({
  id,
  title: `R${id}`,
  reminder_type: '联系提醒',
  due_at: '2026-01-01T01:00:00.000Z',
  person_id: personId,
  organization_id: null,
  interaction_id: null,
  project_id: null,
  status: 'pending',
  effective_status: 'overdue',
  notes: null,
  created_at: '',
  updated_at: '',
  person: personId === null ? null : personBriefs([personId])[0],
  organization: null,
  project: null,
  ...extra,
});

export const todayOverview = (parts: Partial<TodayOverview> = {}): TodayOverview => ({ ...emptyOverview(), ...parts });

// The overview of an empty workspace.
export function emptyOverview(): TodayOverview {
  return {
    person_count: 0,
    organization_count: 0,
    tag_count: 0,
    relationship_count: 0,
    interaction_count: 0,
    pending_reminder_count: 0,
    today_reminder_count: 0,
    overdue_reminder_count: 0,
    recent_interactions: [],
    today_reminders: [],
    overdue_reminders: [],
    stale_persons: [],
    important_dates: [],
    project_count: 0,
    active_project_count: 0,
    paused_project_count: 0,
    recent_projects: [],
    active_projects: [],
    project_reminders: [],
    project_related_people_to_follow: [],
    charts: {
      relationship_type_distribution: [],
      interaction_trend_30d: [],
      reminder_status_distribution: [],
      project_status_distribution: [],
    },
  };
}

export function emptyReminder(): Reminder {
  return {
    id: 0,
    title: '',
    reminder_type: '',
    due_at: '',
    person_id: null,
    organization_id: null,
    interaction_id: null,
    project_id: null,
    status: '',
    effective_status: '',
    notes: null,
    created_at: '',
    updated_at: '',
    person: null,
    organization: null,
    project: null,
  };
}

export function emptyArchive(): PersonArchive {
  return {
    id: 0,
    person_id: 0,
    person_name: null,
    title: '',
    archive_type: '',
    file_name: null,
    stored_path: null,
    mime_type: null,
    size_bytes: null,
    content_text: null,
    parse_status: null,
    parse_error: null,
    parsed_summary: null,
    parsed_fields: null,
    parsed_at: null,
    applied_at: null,
    notes: null,
    created_at: '',
    updated_at: '',
  };
}

export function emptyTag(): Tag {
  return { id: 0, name: '', color: '', description: null, created_at: '', updated_at: '' };
}
