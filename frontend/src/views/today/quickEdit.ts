// The payload of the quick person edit: the basic fields, the social accounts as loaded.
import type { PersonPayload, SocialAccount } from '../../api/records.generated';
import type { Built } from '../../components/ui/FormDialog';

export interface QuickEditFields {
  name: string;
  title: string;
  phone: string;
  email: string;
  city: string;
  notes: string;
}

export const EMPTY_FIELDS: QuickEditFields = { name: '', title: '', phone: '', email: '', city: '', notes: '' };
const CLEARABLE = ['title', 'phone', 'email', 'city', 'notes'] as const;

export function quickEditPayload(fields: QuickEditFields, accounts: readonly SocialAccount[]): PersonPayload {
  const orNull = (value: string) => (value.trim() === '' ? null : value.trim());
  return {
    name: fields.name.trim(),
    title: orNull(fields.title),
    phone: orNull(fields.phone),
    email: orNull(fields.email),
    wechat: accounts.find((account) => account.platform === 'wechat')?.account ?? null,
    social_accounts: [...accounts],
    city: orNull(fields.city),
    notes: orNull(fields.notes),
    clear_fields: CLEARABLE.filter((key) => fields[key].trim() === ''),
  };
}

// The save of the quick edit: a person needs a name.
export function buildQuickEdit(fields: QuickEditFields, accounts: readonly SocialAccount[]): Built<PersonPayload> {
  if (fields.name.trim() === '') return { ok: false, error: '姓名不能为空' };
  return { ok: true, payload: quickEditPayload(fields, accounts) };
}
