// The node panels' rules: the person card's info rows (which facts of a profile it shows,
// in which order, and how) and the owner's facts on the self node's panel.
import type { OwnerProfile } from '../../api/records';
import type { PersonProfile, SelfNodeMetadata } from '../../api/records.generated';

export type PersonCardRowKey =
  'phone' | 'email' | 'work' | 'city' | 'relationship' | 'lastContact' | 'birthday' | 'preferences' | 'cautions';

export interface PersonCardRow {
  key: PersonCardRowKey;
  label: string;
  value: string;
}

// What the card reads of a person's profile (the back end's PersonProfile): a few facts of
// the person and the organization's name, each of which may be missing.
type CardFact =
  | 'phone'
  | 'email'
  | 'title'
  | 'city'
  | 'relationship_type'
  | 'last_contact_at'
  | 'birthday'
  | 'preferences'
  | 'cautions';
export interface CardProfile {
  person?: Partial<Pick<PersonProfile['person'], CardFact>> | null;
  organization?: Partial<Pick<NonNullable<PersonProfile['organization']>, 'name'>> | null;
}

export const PERSON_CARD_ROW_LIMIT = 5;

function text(value: string | null | undefined): string {
  return typeof value === 'string' ? value : '';
}

// Year, two-digit month and day; a text that reads as no date is shown as written.
export function cardDate(value: string | null | undefined, locale: string): string {
  const raw = text(value);
  if (raw.trim() === '') return '';
  const date = new Date(raw);
  if (Number.isNaN(date.getTime())) return raw;
  return date.toLocaleDateString(locale, { year: 'numeric', month: '2-digit', day: '2-digit' });
}

// A birthday "YYYY-MM-DD" read as that day at local midnight, shown as month name and day.
export function cardBirthday(value: string | null | undefined, locale: string): string {
  const raw = text(value).trim();
  if (raw === '') return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(raw);
  const date = match ? new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])) : new Date(Number.NaN);
  if (!match || Number.isNaN(date.getTime()) || date.getMonth() !== Number(match[2]) - 1) return raw;
  return date.toLocaleDateString(locale, { month: 'long', day: 'numeric' });
}

export function personCardRows(profile: CardProfile | null | undefined, locale: string): PersonCardRow[] {
  if (!profile) return [];
  const person = profile.person ?? {};
  const work = [text(person.title), text(profile.organization?.name)].filter((part) => part.trim() !== '').join(' · ');
  const rows: PersonCardRow[] = [
    { key: 'phone', label: '电话', value: text(person.phone) },
    { key: 'email', label: '邮箱', value: text(person.email) },
    { key: 'work', label: '职业', value: work },
    { key: 'city', label: '地点', value: text(person.city) },
    { key: 'relationship', label: '关系', value: text(person.relationship_type) },
    { key: 'lastContact', label: '上次联系', value: cardDate(person.last_contact_at, locale) },
    { key: 'birthday', label: '生日', value: cardBirthday(person.birthday, locale) },
    { key: 'preferences', label: '喜好', value: text(person.preferences) },
    { key: 'cautions', label: '注意事项', value: text(person.cautions) },
  ];
  return rows.filter((row) => row.value.trim() !== '').slice(0, PERSON_CARD_ROW_LIMIT);
}

// What the self node's panel shows of the owner. The owner profile is read when the panel
// opens; until it has come (or when it cannot be read) the node's own metadata stands in.
export type OwnerFacts = Pick<OwnerProfile, 'bio' | 'city' | 'email'>;

export interface SelfPanelFacts {
  bio: string;
  city: string;
  email: string;
}

export function selfPanelFacts(
  owner: OwnerFacts | null | undefined,
  metadata: Partial<SelfNodeMetadata> | null | undefined,
): SelfPanelFacts {
  const from = (key: keyof OwnerFacts): string => {
    const value = owner ? owner[key] : metadata?.[key];
    return typeof value === 'string' && value.trim() !== '' ? value : '';
  };
  return {
    bio: from('bio') || '还没有填写个人简介。',
    city: from('city') || '未填写',
    email: from('email') || '未填写',
  };
}
