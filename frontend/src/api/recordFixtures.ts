// Records as the back end answers them, for the page's tests: every field present with a
// plain value, the test naming only what it is about.
import type { Interaction, PersonListItem, Reminder, TodayOverview } from './records';

export const personItem = (id: number, extra: Partial<PersonListItem> = {}): PersonListItem => ({
  id,
  name: `P${id}`,
  avatar: null,
  title: null,
  organization: null,
  relationship_type: null,
  is_starred: false,
  importance: 0,
  last_contact_at: null,
  created_at: '',
  updated_at: '',
  tags: [],
  ...extra,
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

export const todayOverview = (parts: Partial<TodayOverview> = {}): TodayOverview => ({
  person_count: 0,
  organization_count: 0,
  tag_count: 0,
  relationship_count: 0,
  interaction_count: 0,
  pending_reminder_count: 0,
  recent_interactions: [],
  today_reminders: [],
  overdue_reminders: [],
  stale_persons: [],
  important_dates: [],
  ...parts,
});
