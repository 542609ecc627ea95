// The records the back end answers, as its descriptions print them (records.generated.ts).
import type { PersonListItem } from './records.generated';

export type {
  ArchiveApplyResult,
  ImportantDate,
  Interaction,
  NamedBrief,
  OrganizationBrief,
  OrganizationRead,
  OwnerProfile,
  PersonArchive,
  PersonBrief,
  PersonListItem,
  PersonProfile,
  PersonRead,
  PersonRelationship,
  PersonRow,
  PersonTitleBrief,
  ProfileReminder,
  ProjectBrief,
  ProjectListItem,
  ProjectProfile,
  Relationship,
  RelationshipTypeOption,
  Reminder,
  SocialAccount,
  Tag,
  TagItem,
  TodayOverview,
} from './records.generated';

// A person of whom only the number and name are known yet (a reminder's or a date's
// person before the list has answered): every other key empty.
export function namedPersonItem(id: number, name: string): PersonListItem {
  return {
    id,
    entity_id: '',
    name,
    avatar: null,
    nickname: null,
    phone: null,
    wechat: null,
    email: null,
    telegram: null,
    whatsapp: null,
    social_accounts: [],
    city: null,
    organization_id: null,
    title: null,
    relationship_type: null,
    is_starred: false,
    importance: 0,
    last_contact_at: null,
    next_follow_up_at: null,
    created_at: '',
    updated_at: '',
    organization: null,
    tags: [],
  };
}
