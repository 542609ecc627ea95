import { describe, expect, it } from 'vitest';
import {
  accountDisplayLabel,
  legacyHandlesFromAccounts,
  mergeSocialAccounts,
  normalizeSocialAccount,
  SOCIAL_PLATFORMS,
} from './socialAccounts';

describe('SOCIAL_PLATFORMS', () => {
  it('keeps the order of the platform select', () => {
    expect(SOCIAL_PLATFORMS.map((p) => p.value)).toEqual([
      'wechat',
      'whatsapp',
      'telegram',
      'wecom',
      'dingtalk',
      'feishu',
      'x',
      'linkedin',
      'facebook',
      'instagram',
      'other',
    ]);
  });
});

describe('normalizeSocialAccount / accountDisplayLabel', () => {
  const cases = [
    {
      name: 'trimmed and lower-cased',
      input: { platform: ' WeChat ', account: ' abc ' },
      out: { platform: 'wechat', account: 'abc' },
    },
    {
      name: 'blank label dropped',
      input: { platform: 'other', account: 'x', label: '  ' },
      out: { platform: 'other', account: 'x' },
    },
    {
      name: 'label kept trimmed',
      input: { platform: 'other', account: 'x', label: ' 小红书 ' },
      out: { platform: 'other', account: 'x', label: '小红书' },
    },
    { name: 'blank account dropped', input: { platform: 'wechat', account: '  ' }, out: null },
    { name: 'blank platform dropped', input: { platform: '', account: 'a' }, out: null },
    { name: 'nulls dropped', input: { platform: null, account: null }, out: null },
  ];
  for (const c of cases) it(c.name, () => expect(normalizeSocialAccount(c.input)).toEqual(c.out));

  const labels = [
    { account: { platform: 'other', label: ' 小红书 ' }, label: '小红书' },
    { account: { platform: 'wechat', label: '' }, label: '微信' },
    { account: { platform: 'wecom' }, label: '企业微信' },
    { account: { platform: 'mastodon' }, label: 'mastodon' },
  ];
  for (const c of labels)
    it(`label of ${JSON.stringify(c.account)}`, () => expect(accountDisplayLabel(c.account)).toBe(c.label));
});

describe('mergeSocialAccounts', () => {
  const cases = [
    {
      name: 'same account in two cases merges to one',
      accounts: [
        { platform: 'wechat', account: 'A' },
        { platform: 'wechat', account: 'a' },
      ],
      handles: {},
      out: [{ platform: 'wechat', account: 'A' }],
    },
    {
      name: 'handle beside an account of its platform is not added',
      accounts: [{ platform: 'wechat', account: 'A' }],
      handles: { wechat: 'B' },
      out: [{ platform: 'wechat', account: 'A' }],
    },
    {
      name: 'handles appended in wechat, telegram, whatsapp order',
      accounts: [{ platform: 'x', account: 'me' }],
      handles: { whatsapp: ' +86 1 ', telegram: '@t', wechat: 'w' },
      out: [
        { platform: 'x', account: 'me' },
        { platform: 'wechat', account: 'w' },
        { platform: 'telegram', account: '@t' },
        { platform: 'whatsapp', account: '+86 1' },
      ],
    },
    {
      name: 'record without accounts loads its wechat handle',
      accounts: [],
      handles: { wechat: 'abc' },
      out: [{ platform: 'wechat', account: 'abc' }],
    },
    {
      name: 'blank rows and blank handles dropped',
      accounts: [{ platform: 'telegram', account: ' ' }],
      handles: { telegram: ' ', wechat: null },
      out: [],
    },
    { name: 'null list', accounts: null, handles: {}, out: [] },
    {
      name: 'two other accounts kept',
      accounts: [
        { platform: 'other', account: 'a', label: 'A站' },
        { platform: 'other', account: 'b' },
      ],
      handles: {},
      out: [
        { platform: 'other', account: 'a', label: 'A站' },
        { platform: 'other', account: 'b' },
      ],
    },
    {
      name: 'platform differs only by case: duplicates',
      accounts: [
        { platform: 'X', account: 'me' },
        { platform: 'x', account: 'ME' },
      ],
      handles: {},
      out: [{ platform: 'x', account: 'me' }],
    },
  ];
  for (const c of cases) it(c.name, () => expect(mergeSocialAccounts(c.accounts, c.handles)).toEqual(c.out));
});

describe('legacyHandlesFromAccounts', () => {
  const cases = [
    {
      name: 'first of each platform',
      accounts: [
        { platform: 'wechat', account: 'w1' },
        { platform: 'wechat', account: 'w2' },
        { platform: 'whatsapp', account: '86' },
      ],
      out: { wechat: 'w1', whatsapp: '86' },
    },
    {
      name: 'other platforms ignored',
      accounts: [
        { platform: 'x', account: 'me' },
        { platform: 'other', account: 'o' },
      ],
      out: {},
    },
    { name: 'empty list', accounts: [], out: {} },
    {
      name: 'blank first account leaves the platform absent',
      accounts: [{ platform: 'telegram', account: ' ' }],
      out: {},
    },
  ];
  for (const c of cases) it(c.name, () => expect(legacyHandlesFromAccounts(c.accounts)).toEqual(c.out));
});
