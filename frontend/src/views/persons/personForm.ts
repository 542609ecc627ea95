// The person editor's form: plain texts that a record fills and that become the payload
// of create_person and update_person.
import type { PersonRead } from '../../api/records';
import type { PersonPayload } from '../../api/records.generated';
import { toIsoOrNull, toLocalInputValue } from '../../components/ui/dates';
import { normalizeAvatarValue } from '../../components/entities/avatars';
import {
  legacyHandlesFromAccounts,
  mergeSocialAccounts,
  normalizeSocialAccount,
} from '../../components/entities/socialAccounts';
import { type SocialAccount } from '../../api/records';

export interface SocialAccountRow {
  platform: string;
  account: string;
  label?: string;
}

// The persons to link the person (or a batch of persons) to, as the save sends them.
export interface RelatedPersons {
  related_person_ids: number[];
  related_relation_type: string;
  related_strength: number;
  related_notes: string;
}

export interface PersonForm extends RelatedPersons {
  name: string;
  avatar: string;
  nickname: string;
  phone: string;
  social_accounts: SocialAccountRow[];
  email: string;
  city: string;
  organization_id: string;
  title: string;
  relationship_type: string;
  is_starred: boolean;
  importance: string;
  closeness: string;
  trust_level: string;
  birthday: string;
  anniversary: string;
  next_follow_up_at: string;
  source: string;
  notes: string;
  preferences: string;
  cautions: string;
  tag_ids: string[];
}

export function noRelatedPersons(): RelatedPersons {
  return { related_person_ids: [], related_relation_type: '', related_strength: 3, related_notes: '' };
}

export function initialPersonForm(): PersonForm {
  return {
    name: '',
    avatar: '',
    nickname: '',
    phone: '',
    social_accounts: [],
    email: '',
    city: '',
    organization_id: '',
    title: '',
    relationship_type: '',
    is_starred: false,
    importance: '3',
    closeness: '3',
    trust_level: '3',
    birthday: '',
    anniversary: '',
    next_follow_up_at: '',
    source: '',
    notes: '',
    preferences: '',
    cautions: '',
    tag_ids: [],
    ...noRelatedPersons(),
  };
}

type Text = string | null | undefined;

const text = (value: Text) => value ?? '';
const scale = (value: number | null | undefined) =>
  String(typeof value === 'number' && Number.isFinite(value) ? value : 3);

// The form of a person as get_person answers it; a value out of range (a scale that is no
// number) falls back to the form's default.
export function personFormFromRecord(record: PersonRead): PersonForm {
  const tagIds =
    record.tag_ids && record.tag_ids.length > 0 ? record.tag_ids : (record.tags ?? []).map((tag) => tag.id);
  return {
    ...initialPersonForm(),
    name: text(record.name),
    avatar: normalizeAvatarValue(record.avatar),
    nickname: text(record.nickname),
    phone: text(record.phone),
    social_accounts: mergeSocialAccounts(record.social_accounts, {
      wechat: record.wechat,
      telegram: record.telegram,
      whatsapp: record.whatsapp,
    }),
    email: text(record.email),
    city: text(record.city),
    organization_id: record.organization_id ? String(record.organization_id) : '',
    title: text(record.title),
    relationship_type: text(record.relationship_type),
    is_starred: record.is_starred === true,
    importance: scale(record.importance),
    closeness: scale(record.closeness),
    trust_level: scale(record.trust_level),
    birthday: text(record.birthday),
    anniversary: text(record.anniversary),
    next_follow_up_at: toLocalInputValue(record.next_follow_up_at),
    source: text(record.source),
    notes: text(record.notes),
    preferences: text(record.preferences),
    cautions: text(record.cautions),
    tag_ids: tagIds.map(String),
  };
}

// The fields that an empty text removes from the stored person, in the order sent.
export const CLEARABLE_FIELDS = [
  'avatar',
  'nickname',
  'phone',
  'email',
  'city',
  'organization_id',
  'title',
  'relationship_type',
  'birthday',
  'anniversary',
  'next_follow_up_at',
  'source',
  'notes',
  'preferences',
  'cautions',
] as const;

const orNull = (value: string) => {
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
};

export function normalizedAccountRows(rows: readonly SocialAccountRow[]): SocialAccount[] {
  return rows.map(normalizeSocialAccount).filter((row): row is SocialAccount => row !== null);
}

export function personPayloadFromForm(form: PersonForm): PersonPayload {
  const accounts = normalizedAccountRows(form.social_accounts);
  const handles = legacyHandlesFromAccounts(accounts);
  const number = (value: string, fallback: number) => {
    const parsed = Number(value);
    return Number.isFinite(parsed) && value.trim() !== '' ? parsed : fallback;
  };
  return {
    name: form.name.trim(),
    avatar: orNull(form.avatar),
    nickname: orNull(form.nickname),
    phone: orNull(form.phone),
    wechat: handles.wechat ?? null,
    telegram: handles.telegram ?? null,
    whatsapp: handles.whatsapp ?? null,
    social_accounts: accounts,
    email: orNull(form.email),
    city: orNull(form.city),
    organization_id: form.organization_id.trim() === '' ? null : number(form.organization_id, 0) || null,
    title: orNull(form.title),
    relationship_type: orNull(form.relationship_type),
    is_starred: form.is_starred,
    importance: number(form.importance, 3),
    closeness: number(form.closeness, 3),
    trust_level: number(form.trust_level, 3),
    birthday: orNull(form.birthday),
    anniversary: orNull(form.anniversary),
    next_follow_up_at: form.next_follow_up_at.trim() === '' ? null : toIsoOrNull(form.next_follow_up_at),
    source: orNull(form.source),
    notes: orNull(form.notes),
    preferences: orNull(form.preferences),
    cautions: orNull(form.cautions),
    tag_ids: form.tag_ids.map(Number).filter((id) => Number.isFinite(id)),
    clear_fields: CLEARABLE_FIELDS.filter((field) => form[field].trim() === ''),
  };
}

// Linked persons need a relationship type: there is no default word to fall back on.
export function linkTypeError(
  form: Pick<RelatedPersons, 'related_person_ids' | 'related_relation_type'>,
): string | null {
  return form.related_person_ids.length > 0 && form.related_relation_type.trim() === '' ? '请选择关系类型。' : null;
}

// The relationships to write after the person is saved (or for each person of a batch):
// one per linked person other than the saved person itself.
export function relationshipPayloads(form: RelatedPersons, savedId: number) {
  const relationType = form.related_relation_type.trim();
  return form.related_person_ids
    .filter((id) => id !== savedId)
    .map((id) => ({
      source_person_id: savedId,
      target_person_id: id,
      relation_type: relationType,
      strength: form.related_strength,
      direction: 'undirected' as const,
      notes: orNull(form.related_notes),
    }));
}

// "添加账号": the first platform no row uses yet, or "other" once all are taken.
export function nextAccountPlatform(rows: readonly SocialAccountRow[], platforms: readonly string[]): string {
  return (
    platforms.find((platform) => platform !== 'other' && !rows.some((row) => row.platform === platform)) ?? 'other'
  );
}
