import { describe, expect, it } from 'vitest';
import { buildProfile, INITIAL_PROFILE_FORM, profilePayload, profileToForm, type ProfileForm } from './profileForm';

const saved: ProfileForm = {
  name: '林一',
  avatar: 'preset:cartoon-3',
  title: '创始人',
  bio: '第一行\n第二行',
  city: '杭州',
  phone: '13800000000',
  email: 'lin@example.com',
};

describe('profileToForm', () => {
  it('turns missing values into empty texts and normalises the avatar', () => {
    const form = profileToForm(
      {
        id: 7,
        name: '我',
        avatar: '/avatars/cartoon-3.png',
        title: null,
        bio: null,
        city: null,
        phone: null,
        email: null,
      },
      (v) => (v === '/avatars/cartoon-3.png' ? 'preset:cartoon-3' : v),
    );
    expect(form).toEqual({
      name: '我',
      avatar: 'preset:cartoon-3',
      title: '',
      bio: '',
      city: '',
      phone: '',
      email: '',
    });
  });
});

describe('profilePayload', () => {
  const cases: {
    name: string;
    form: Partial<ProfileForm>;
    before: ProfileForm;
    expected: Record<string, string | null>;
  }[] = [
    {
      name: 'unchanged values are sent trimmed',
      form: { name: '  林一 ', city: ' 杭州 ' },
      before: saved,
      expected: { name: '林一', city: '杭州', phone: '13800000000' },
    },
    {
      name: 'a field the user emptied is sent as an empty text, which clears it',
      form: { city: '', phone: '   ', avatar: '' },
      before: saved,
      expected: { city: '', phone: '', avatar: '' },
    },
    {
      name: 'a field empty before and after is sent as null and left alone',
      form: { name: '我', avatar: '', title: '', bio: '', city: '', phone: '', email: '' },
      before: INITIAL_PROFILE_FORM,
      expected: { name: '我', avatar: null, title: null, bio: null, city: null, phone: null, email: null },
    },
    {
      name: 'a new value in a field that was empty',
      form: { city: '上海' },
      before: { ...saved, city: '' },
      expected: { city: '上海' },
    },
    {
      name: 'a bio keeps its inner line breaks',
      form: { bio: '\n第一行\n第二行\n' },
      before: saved,
      expected: { bio: '第一行\n第二行' },
    },
  ];
  it.each(cases)('$name', ({ form, before, expected }) => {
    const payload = profilePayload({ ...before, ...form }, before);
    expect(Object.keys(payload)).toEqual(['name', 'avatar', 'title', 'bio', 'city', 'phone', 'email']);
    expect(payload).toMatchObject(expected);
  });

  it('sends an emptied name as empty, for the page to refuse before sending', () => {
    expect(profilePayload({ ...saved, name: '   ' }, saved).name).toBe('');
  });
});

describe('buildProfile', () => {
  it('refuses a blank name and sends the payload otherwise', () => {
    expect(buildProfile({ ...saved, name: '  ' }, saved)).toEqual({ ok: false, error: '名称不能为空。' });
    expect(buildProfile({ ...saved, city: '' }, saved)).toEqual({
      ok: true,
      payload: profilePayload({ ...saved, city: '' }, saved),
    });
  });
});
