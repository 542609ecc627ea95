import { describe, expect, it } from 'vitest';
import {
  initialPersonForm,
  linkTypeError,
  nextAccountPlatform,
  personFormFromRecord,
  personPayloadFromForm,
  relationshipPayloads,
  type PersonForm,
} from './personForm';
import { SOCIAL_PLATFORMS } from '../../components/entities/socialAccounts';
import { personRead } from '../../api/recordFixtures';

const form = (over: Partial<PersonForm> = {}): PersonForm => ({ ...initialPersonForm(), name: '王五', ...over });

describe('personFormFromRecord', () => {
  it('fills every field from a full record', () => {
    const record = personRead(12, {
      name: '王五',
      avatar: '/assets/avatar-05-abc.png',
      nickname: '老王',
      phone: '138',
      wechat: 'abc',
      telegram: null,
      whatsapp: null,
      email: 'w@x.cn',
      social_accounts: [],
      city: '上海',
      organization_id: 7,
      title: '经理',
      relationship_type: '同事',
      is_starred: true,
      importance: 5,
      closeness: 2,
      trust_level: 4,
      birthday: '1990-01-02',
      anniversary: null,
      next_follow_up_at: '2024-05-01T01:30:00.000Z',
      source: '会议',
      notes: 'n',
      preferences: null,
      cautions: 'c',
      tag_ids: [],
      tags: [
        { id: 3, name: 'a', color: null },
        { id: 4, name: 'b', color: null },
      ],
    });
    const out = personFormFromRecord(record);
    expect(out).toMatchObject({
      avatar: 'preset:cartoon-5',
      social_accounts: [{ platform: 'wechat', account: 'abc' }],
      organization_id: '7',
      importance: '5',
      closeness: '2',
      trust_level: '4',
      anniversary: '',
      preferences: '',
      tag_ids: ['3', '4'],
      related_person_ids: [],
      related_relation_type: '',
      related_strength: 3,
    });
    // Shanghai time in the end-to-end runs; any zone gives the instant back.
    expect(new Date(out.next_follow_up_at).toISOString()).toBe('2024-05-01T01:30:00.000Z');
  });
  const cases = [
    {
      name: 'organization 0 is none',
      record: personRead(1, { organization_id: 0 }),
      key: 'organization_id',
      value: '',
    },
    {
      name: 'unreadable follow-up is empty',
      record: personRead(1, { next_follow_up_at: 'soon' }),
      key: 'next_follow_up_at',
      value: '',
    },
    {
      name: 'tag_ids win over tags',
      record: personRead(1, { tag_ids: [9], tags: [{ id: 3, name: 'a', color: null }] }),
      key: 'tag_ids',
      value: ['9'],
    },
    {
      name: 'a scale that is no number is 3',
      record: personRead(1, { importance: NaN }),
      key: 'importance',
      value: '3',
    },
  ] as const;
  for (const c of cases) it(c.name, () => expect(personFormFromRecord(c.record)[c.key]).toEqual(c.value));
});

// The keys a payload sends, in their order; an empty form clears all but the kept ones.
const PAYLOAD_KEYS = [
  'name',
  'avatar',
  'nickname',
  'phone',
  'wechat',
  'telegram',
  'whatsapp',
  'social_accounts',
  'email',
  'city',
  'organization_id',
  'title',
  'relationship_type',
  'is_starred',
  'importance',
  'closeness',
  'trust_level',
  'birthday',
  'anniversary',
  'next_follow_up_at',
  'source',
  'notes',
  'preferences',
  'cautions',
  'tag_ids',
  'clear_fields',
];
const KEPT = [
  'name',
  'wechat',
  'telegram',
  'whatsapp',
  'social_accounts',
  'is_starred',
  'importance',
  'closeness',
  'trust_level',
  'tag_ids',
  'clear_fields',
];

describe('personPayloadFromForm', () => {
  it('sends the keys in their order, with clear_fields last', () => {
    expect(Object.keys(personPayloadFromForm(form()))).toEqual(PAYLOAD_KEYS);
  });
  const cases: { name: string; form: PersonForm; expect: Record<string, unknown> }[] = [
    {
      name: 'a cleared phone is null and listed in clear_fields',
      form: form({ phone: '  ', email: 'a@b', city: '京' }),
      expect: { phone: null, email: 'a@b', city: '京' },
    },
    {
      name: 'a wechat row sets the handle',
      form: form({ social_accounts: [{ platform: 'wechat', account: ' abc ' }] }),
      expect: { wechat: 'abc', social_accounts: [{ platform: 'wechat', account: 'abc' }] },
    },
    {
      name: 'a blank wechat row is dropped and wechat becomes null',
      form: form({
        social_accounts: [
          { platform: 'wechat', account: ' ' },
          { platform: 'other', account: 'x', label: ' ' },
        ],
      }),
      expect: { wechat: null, social_accounts: [{ platform: 'other', account: 'x' }] },
    },
    {
      name: 'numbers and booleans',
      form: form({
        organization_id: '7',
        importance: '5',
        closeness: '1',
        trust_level: '2',
        is_starred: true,
        tag_ids: ['3', '4'],
      }),
      expect: { organization_id: 7, importance: 5, closeness: 1, trust_level: 2, is_starred: true, tag_ids: [3, 4] },
    },
    {
      name: 'local follow-up time goes out in UTC',
      form: form({ next_follow_up_at: '2024-05-01T09:30' }),
      expect: { next_follow_up_at: new Date(2024, 4, 1, 9, 30).toISOString() },
    },
    { name: 'name trimmed', form: form({ name: '  王五 ' }), expect: { name: '王五' } },
  ];
  for (const c of cases) it(c.name, () => expect(personPayloadFromForm(c.form)).toMatchObject(c.expect));

  it('clear_fields lists the emptied fields in their order', () => {
    const filled = form({
      avatar: 'preset:cartoon-1',
      nickname: 'n',
      phone: '1',
      email: 'e',
      city: 'c',
      organization_id: '2',
      title: 't',
      relationship_type: 'r',
      birthday: '2000-01-01',
      anniversary: '2000-01-01',
      next_follow_up_at: '2024-01-01T00:00',
      source: 's',
      notes: 'n',
      preferences: 'p',
      cautions: 'c',
    });
    expect(personPayloadFromForm(filled).clear_fields).toEqual([]);
    expect(personPayloadFromForm(form({ ...filled, phone: ' ', notes: '', avatar: '' })).clear_fields).toEqual([
      'avatar',
      'phone',
      'notes',
    ]);
    expect(personPayloadFromForm(form()).clear_fields).toEqual(PAYLOAD_KEYS.filter((key) => !KEPT.includes(key)));
  });
});

describe('relationshipPayloads', () => {
  it('one per linked person, never the saved person itself', () => {
    const out = relationshipPayloads(
      form({
        related_person_ids: [2, 9, 3],
        related_relation_type: ' 同学 ',
        related_strength: 4,
        related_notes: ' 同学 ',
      }),
      9,
    );
    expect(out).toEqual([
      {
        source_person_id: 9,
        target_person_id: 2,
        relation_type: '同学',
        strength: 4,
        direction: 'undirected',
        notes: '同学',
      },
      {
        source_person_id: 9,
        target_person_id: 3,
        relation_type: '同学',
        strength: 4,
        direction: 'undirected',
        notes: '同学',
      },
    ]);
  });
});

describe('linkTypeError', () => {
  const cases: [string, number[], string, string | null][] = [
    ['no linked person needs no type', [], '', null],
    ['linked persons start without a type', [2], initialPersonForm().related_relation_type, '请选择关系类型。'],
    ['a blank type is no type', [2], '  ', '请选择关系类型。'],
    ['a type typed by hand', [2], '球友', null],
  ];
  it.each(cases)('%s', (_label, ids, type, expected) => {
    expect(linkTypeError({ related_person_ids: ids, related_relation_type: type })).toBe(expected);
  });
});

describe('nextAccountPlatform', () => {
  const platforms = SOCIAL_PLATFORMS.map((p) => p.value);
  const cases = [
    { rows: [], out: 'wechat' },
    { rows: [{ platform: 'wechat', account: '' }], out: 'whatsapp' },
    { rows: [{ platform: 'other', account: '' }], out: 'wechat' },
    { rows: platforms.filter((p) => p !== 'other').map((platform) => ({ platform, account: '' })), out: 'other' },
  ];
  for (const c of cases)
    it(`after ${c.rows.length} rows: ${c.out}`, () => expect(nextAccountPlatform(c.rows, platforms)).toBe(c.out));
});
