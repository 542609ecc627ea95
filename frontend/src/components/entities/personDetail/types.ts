// The person profile as the detail reads it (get_person_profile).
import type { PersonArchive } from '../../../api/records.generated';
import type { SocialAccount } from '../../../api/records';

type Text = string | null | undefined;

export interface ProfilePerson {
  id: number;
  entity_id?: Text;
  name: string;
  avatar?: Text;
  nickname?: Text;
  phone?: Text;
  email?: Text;
  wechat?: Text;
  telegram?: Text;
  whatsapp?: Text;
  social_accounts?: SocialAccount[] | null;
  city?: Text;
  title?: Text;
  organization_id?: number | null;
  relationship_type?: Text;
  importance?: number | null;
  closeness?: number | null;
  trust_level?: number | null;
  notes?: Text;
  preferences?: Text;
  cautions?: Text;
  source?: Text;
  birthday?: Text;
  anniversary?: Text;
  next_follow_up_at?: Text;
}

export interface PersonProfile {
  person: ProfilePerson;
  organization?: { id: number; name: string } | null;
  tags?: { id: number; name: string; color?: string | null }[] | null;
  relationships?:
    | {
        id: number;
        relation_type?: Text;
        strength?: number | null;
        other_person?: { id?: number; name?: Text } | null;
      }[]
    | null;
  recent_interactions?: { id: number; title?: Text; interaction_type?: Text; occurred_at?: Text; mood?: Text }[] | null;
  pending_reminders?: { id: number; title?: Text; due_at?: Text }[] | null;
  related_projects?: { id: number; name?: Text; category?: Text; role?: Text }[] | null;
  archives?: PersonArchive[] | null;
  stats?: {
    relationship_count?: number;
    interaction_count?: number;
    pending_reminder_count?: number;
    archive_count?: number;
  } | null;
}
