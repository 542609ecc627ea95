import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cardBirthday, cardDate, personCardRows, selfPanelFacts, type CardProfile } from './graphPanels';

declare const process: { env: Record<string, string | undefined> };
const originalTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Asia/Shanghai';
});
afterAll(() => {
  process.env.TZ = originalTz;
});

describe('person card rows', () => {
  const cases: { name: string; profile: CardProfile; keys: string[]; values?: string[] }[] = [
    {
      name: 'phone, email, title, organization, city and relationship: exactly five rows',
      profile: {
        person: { phone: '138', email: 'a@b.c', title: '合伙人', city: '上海', relationship_type: '朋友' },
        organization: { name: '星河' },
      },
      keys: ['phone', 'email', 'work', 'city', 'relationship'],
      values: ['138', 'a@b.c', '合伙人 · 星河', '上海', '朋友'],
    },
    {
      name: 'blank values are dropped, later rows move up',
      profile: {
        person: { phone: '  ', email: '', city: '北京', preferences: '茶', cautions: '忌辣', birthday: '1990-05-01' },
      },
      keys: ['city', 'birthday', 'preferences', 'cautions'],
    },
    {
      name: 'only the organization gives the work row',
      profile: { person: {}, organization: { name: '远山' } },
      keys: ['work'],
      values: ['远山'],
    },
    { name: 'nothing known', profile: { person: {} }, keys: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const rows = personCardRows(c.profile, 'zh-CN');
      expect(rows.map((row) => row.key)).toEqual(c.keys);
      if (c.values) expect(rows.map((row) => row.value)).toEqual(c.values);
    });
  }

  it.each([
    ['1990-05-01', 'en-US', 'May 1'],
    ['1990-05-01', 'zh-CN', '5月1日'],
    ['五月初一', 'zh-CN', '五月初一'],
    ['1990-02-31', 'en-US', '1990-02-31'],
    ['', 'en-US', ''],
  ])('birthday %s in %s', (value, locale, expected) => {
    expect(cardBirthday(value, locale)).toBe(expected);
  });

  it('last contact as year, month and day; unreadable text as written', () => {
    expect(cardDate('2025-03-08T20:00:00Z', 'zh-CN')).toBe('2025/03/09');
    expect(cardDate('上周', 'zh-CN')).toBe('上周');
    expect(cardDate(null, 'zh-CN')).toBe('');
  });
});

describe('self panel facts', () => {
  const unset = { bio: '还没有填写个人简介。', city: '未填写', email: '未填写' };
  it.each([
    {
      name: 'the owner profile, written as it is',
      owner: { bio: '  做设计的人\n喜欢爬山', city: '杭州', email: 'me@example.com' },
      metadata: { bio: '旧简介', city: '北京' },
      facts: { bio: '  做设计的人\n喜欢爬山', city: '杭州', email: 'me@example.com' },
    },
    {
      name: 'an owner who filled nothing',
      owner: { bio: '', city: '  ', email: null },
      metadata: { bio: '旧简介' },
      facts: unset,
    },
    {
      name: 'before the profile came: the metadata',
      owner: undefined,
      metadata: { city: '北京', email: '  ' },
      facts: { ...unset, city: '北京' },
    },
    { name: 'no profile and no metadata', owner: null, metadata: null, facts: unset },
  ])('$name', ({ owner, metadata, facts }) => expect(selfPanelFacts(owner, metadata)).toEqual(facts));
});
