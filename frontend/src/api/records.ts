// The records the back end answers, as the views read them (only the keys they use).
export interface PersonBrief {
  id: number;
  name: string;
  avatar?: string | null;
}

export interface NamedBrief {
  id: number;
  name: string;
}

export interface PersonListItem {
  id: number;
  name: string;
  avatar: string | null;
  title: string | null;
  organization: NamedBrief | null;
  organization_id?: number | null;
  relationship_type: string | null;
  is_starred: boolean;
  importance: number;
  last_contact_at: string | null;
  created_at: string;
  updated_at: string;
  tags: unknown[];
  city?: string | null;
}

export interface Interaction {
  id: number;
  title: string;
  interaction_type: string;
  occurred_at: string;
  summary: string | null;
  details: string | null;
  next_action: string | null;
  next_follow_up_at: string | null;
  mood: string | null;
  created_at: string;
  updated_at: string;
  persons: PersonBrief[];
  organizations: NamedBrief[];
  projects: NamedBrief[];
}

export interface Reminder {
  id: number;
  title: string;
  reminder_type: string;
  due_at: string;
  person_id: number | null;
  organization_id: number | null;
  interaction_id: number | null;
  project_id: number | null;
  status: string;
  effective_status: string;
  notes: string | null;
  created_at: string;
  updated_at: string;
  person: PersonBrief | null;
  organization: NamedBrief | null;
  project: NamedBrief | null;
}

export interface ImportantDate {
  person_id: number;
  person_name: string;
  date_type: string;
  date: string;
  days_left: number;
}

export interface TodayOverview {
  person_count: number;
  organization_count: number;
  tag_count: number;
  relationship_count: number;
  interaction_count: number;
  pending_reminder_count: number;
  recent_interactions: Interaction[];
  today_reminders: Reminder[];
  overdue_reminders: Reminder[];
  stale_persons: PersonListItem[];
  important_dates: ImportantDate[];
}
