// The owner form and the payload it sends. The back end leaves a field alone when the
// payload carries null, so a field the user emptied is sent as an empty text, which
// clears it; a field that was empty and stays empty is sent as null and leaves the stored
// file as it is.
import type { Built } from '../../components/ui/FormDialog';
import type { OwnerProfile, OwnerProfilePayload } from '../../api/records.generated';

export interface ProfileForm {
  name: string;
  avatar: string;
  title: string;
  bio: string;
  city: string;
  phone: string;
  email: string;
}

export const OPTIONAL_PROFILE_FIELDS = ['avatar', 'title', 'bio', 'city', 'phone', 'email'] as const;
type OptionalField = (typeof OPTIONAL_PROFILE_FIELDS)[number];

export const INITIAL_PROFILE_FORM: ProfileForm = {
  name: '我',
  avatar: '',
  title: '',
  bio: '',
  city: '',
  phone: '',
  email: '',
};

export function profileToForm(
  profile: OwnerProfile,
  normalizeAvatar: (value: string) => string = (value) => value,
): ProfileForm {
  return {
    name: profile.name ?? '',
    avatar: normalizeAvatar(profile.avatar ?? ''),
    title: profile.title ?? '',
    bio: profile.bio ?? '',
    city: profile.city ?? '',
    phone: profile.phone ?? '',
    email: profile.email ?? '',
  };
}

// Every key of the owner's payload, the name always a text.
export type ProfilePayload = Required<Pick<OwnerProfilePayload, OptionalField>> & { name: string };

// `saved` is the form as last loaded or saved: a field that had a value there and is
// empty now was cleared by the user.
export function profilePayload(form: ProfileForm, saved: ProfileForm = INITIAL_PROFILE_FORM): ProfilePayload {
  const payload = { name: form.name.trim() } as ProfilePayload;
  for (const key of OPTIONAL_PROFILE_FIELDS) {
    const value = form[key].trim();
    if (value !== '') payload[key] = value;
    else payload[key] = saved[key].trim() !== '' ? '' : null;
  }
  return payload;
}

// The form checked and turned into its payload: a blank name is refused before sending.
export function buildProfile(form: ProfileForm, saved: ProfileForm): Built<ProfilePayload> {
  const payload = profilePayload(form, saved);
  return payload.name === '' ? { ok: false, error: '名称不能为空。' } : { ok: true, payload };
}
