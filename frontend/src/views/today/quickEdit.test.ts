import { describe, expect, it } from 'vitest';
import { EMPTY_FIELDS, quickEditPayload } from './quickEdit';

describe('quick person edit payload', () => {
  const accounts = [
    { platform: 'telegram', account: 'ann_t' },
    { platform: 'wechat', account: 'ann_wx' },
  ];
  it('an empty phone goes out as null, is cleared, and the accounts stay', () => {
    const payload = quickEditPayload(
      { ...EMPTY_FIELDS, name: ' 安 ', title: ' 工程师 ', email: 'a@b.c', phone: '  ' },
      accounts,
    );
    expect(payload).toEqual({
      name: '安',
      title: '工程师',
      phone: null,
      email: 'a@b.c',
      wechat: 'ann_wx',
      social_accounts: accounts,
      city: null,
      notes: null,
      clear_fields: ['phone', 'city', 'notes'],
    });
    expect(Object.keys(payload)).toEqual([
      'name',
      'title',
      'phone',
      'email',
      'wechat',
      'social_accounts',
      'city',
      'notes',
      'clear_fields',
    ]);
  });
  it('without a WeChat account, wechat is null', () => {
    expect(quickEditPayload({ ...EMPTY_FIELDS, name: 'B' }, []).wechat).toBeNull();
  });
});
