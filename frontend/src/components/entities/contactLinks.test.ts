import { describe, expect, it } from 'vitest';
import { mailAddress, phoneAddress, resolveContactLink } from './contactLinks';

const open = (url: string) => ({ kind: 'open', url });
const copy = (text: string) => ({ kind: 'copy', text });

describe('resolveContactLink', () => {
  const cases: { platform: string; account: string; out: unknown }[] = [
    // WhatsApp: a number opens the chat, web addresses only on WhatsApp's hosts.
    { platform: 'whatsapp', account: '+86 138-0013-8000', out: open('https://wa.me/8613800138000') },
    { platform: 'whatsapp', account: 'n/a', out: copy('n/a') },
    { platform: 'whatsapp', account: 'https://wa.me/8613800138000', out: open('https://wa.me/8613800138000') },
    { platform: 'whatsapp', account: 'HTTP://www.WhatsApp.com/x', out: open('HTTP://www.WhatsApp.com/x') },
    { platform: 'whatsapp', account: 'https://evil.example/wa.me', out: copy('https://evil.example/wa.me') },
    // Telegram
    { platform: 'telegram', account: '@alice', out: open('https://t.me/alice') },
    { platform: 'telegram', account: ' alice_01 ', out: open('https://t.me/alice_01') },
    { platform: 'telegram', account: 'al ice', out: copy('al ice') },
    { platform: 'telegram', account: '@', out: copy('@') },
    { platform: 'telegram', account: 'https://t.me/alice', out: open('https://t.me/alice') },
    {
      platform: 'telegram',
      account: 'https://telegram.evil.example/alice',
      out: copy('https://telegram.evil.example/alice'),
    },
    { platform: 'telegram', account: 'https://', out: copy('https://') },
    { platform: 'telegram', account: '@@alice', out: copy('@@alice') },
    // X
    { platform: 'x', account: '@jack', out: open('https://x.com/jack') },
    { platform: 'x', account: 'https://twitter.com/jack', out: open('https://twitter.com/jack') },
    { platform: 'x', account: 'jack/status', out: copy('jack/status') },
    // LinkedIn: the handle after /in/
    { platform: 'linkedin', account: 'zhang-san', out: open('https://www.linkedin.com/in/zhang-san') },
    {
      platform: 'linkedin',
      account: 'https://www.linkedin.com/in/zhang',
      out: open('https://www.linkedin.com/in/zhang'),
    },
    {
      platform: 'linkedin',
      account: 'https://cn.linkedin.com/in/zhang',
      out: copy('https://cn.linkedin.com/in/zhang'),
    },
    // Facebook and Instagram; a handle in another script is percent-encoded.
    { platform: 'facebook', account: 'zuck', out: open('https://www.facebook.com/zuck') },
    { platform: 'facebook', account: 'https://fb.com/zuck', out: open('https://fb.com/zuck') },
    { platform: 'instagram', account: '@小明', out: open(`https://www.instagram.com/${encodeURIComponent('小明')}`) },
    { platform: 'instagram', account: 'https://instagram.com/x', out: open('https://instagram.com/x') },
    // Other: a web address opens as typed; anything else is copied, a script address too.
    { platform: 'other', account: 'https://example.org/me', out: open('https://example.org/me') },
    { platform: 'other', account: 'javascript:alert(1)', out: copy('javascript:alert(1)') },
    { platform: 'other', account: 'file:///etc/passwd', out: copy('file:///etc/passwd') },
    { platform: 'other', account: 'my-handle', out: copy('my-handle') },
    // Platforms without an address are copied.
    { platform: 'wechat', account: ' wxid_abc ', out: copy('wxid_abc') },
    { platform: 'wecom', account: 'https://work.weixin.qq.com/x', out: copy('https://work.weixin.qq.com/x') },
    { platform: 'dingtalk', account: 'ding', out: copy('ding') },
    { platform: 'feishu', account: 'fs', out: copy('fs') },
    { platform: 'mastodon', account: '@a@b.c', out: copy('@a@b.c') },
    { platform: 'Telegram', account: '@bob', out: open('https://t.me/bob') },
  ];
  for (const c of cases) it(`${c.platform}: ${c.account}`, () => expect(resolveContactLink(c)).toEqual(c.out));
});

describe('phone and mail addresses', () => {
  it('phone without white space', () => expect(phoneAddress(' +86 138 0013\t8000 ')).toBe('tel:+8613800138000'));
  it('mail', () => expect(mailAddress(' a@b.cn ')).toBe('mailto:a@b.cn'));
});
