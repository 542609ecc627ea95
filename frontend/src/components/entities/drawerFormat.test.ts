import { describe, expect, it } from 'vitest';
import { formatDateTime, formatMonthDay, organizationFacts, orText, websiteAddress } from './drawerFormat';

describe('websiteAddress', () => {
  const cases: { raw: string | null; expected: string | null }[] = [
    { raw: 'https://example.com/about', expected: 'https://example.com/about' },
    { raw: 'HTTP://Example.com', expected: 'http://example.com/' },
    { raw: '  example.com/中文 ', expected: 'https://example.com/%E4%B8%AD%E6%96%87' },
    { raw: 'www.example.cn', expected: 'https://www.example.cn/' },
    { raw: '//cdn.example.com/x', expected: 'https://cdn.example.com/x' },
    { raw: 'localhost:3000/app', expected: 'https://localhost:3000/app' },
    { raw: 'javascript:alert(1)', expected: null },
    { raw: 'JaVaScRiPt:alert(1)', expected: null },
    { raw: ' javascript:alert(document.cookie)', expected: null },
    { raw: 'java\tscript:alert(1)', expected: null },
    { raw: 'data:text/html,<script>alert(1)</script>', expected: null },
    { raw: 'file:///etc/passwd', expected: null },
    { raw: 'mailto:a@b.c', expected: null },
    { raw: 'vbscript:msgbox', expected: null },
    { raw: 'http://', expected: null },
    { raw: '', expected: null },
    { raw: '   ', expected: null },
    { raw: null, expected: null },
  ];
  for (const c of cases) {
    it(JSON.stringify(c.raw), () => expect(websiteAddress(c.raw)).toBe(c.expected));
  }
});

describe('date-time texts', () => {
  it('shows month, day, hour and minute, the placeholder, or an unreadable text as written', () => {
    expect(formatDateTime('2025-03-08T01:05:00Z', 'zh-CN')).toMatch(/03.08.*\d{2}:05/);
    expect(formatDateTime(null)).toBe('未设置');
    expect(formatDateTime('  ')).toBe('未设置');
    expect(formatDateTime('下周三')).toBe('下周三');
    expect(formatMonthDay('2025-03-08T01:05:00Z', 'en-US')).toBe('03/08');
    expect(formatMonthDay(undefined)).toBe('未设置');
    expect(orText('  ', '未填写')).toBe('未填写');
    expect(orText('上海', '未填写')).toBe('上海');
  });
});

describe('date texts match the locale formatting of the same date', () => {
  const values = ['2025-03-08T01:05:00Z', '2024-12-31T23:59:59+08:00', '2025-01-01', '1999-07-04T12:00:00.123Z'];
  const locales = ['zh-CN', 'en-US'];
  for (const locale of locales) {
    for (const value of values) {
      it(`${locale} ${value}`, () => {
        const date = new Date(value);
        expect(formatDateTime(value, locale)).toBe(
          date.toLocaleString(locale, {
            month: '2-digit',
            day: '2-digit',
            hour: '2-digit',
            minute: '2-digit',
            hour12: false,
          }),
        );
        expect(formatMonthDay(value, locale)).toBe(
          date.toLocaleDateString(locale, { month: '2-digit', day: '2-digit' }),
        );
      });
    }
  }
  it("keeps each locale its own: a second locale does not take the first one's formatter", () => {
    expect(formatMonthDay('2025-03-08T01:05:00Z', 'zh-CN')).not.toBe(formatMonthDay('2025-03-08T01:05:00Z', 'de-DE'));
  });
});

describe('organizationFacts', () => {
  const cases: {
    name: string;
    organization: { type?: string | null; industry?: string | null; region?: string | null };
    expected: string;
  }[] = [
    {
      name: 'all set',
      organization: { type: '公司', industry: '医疗', region: '深圳' },
      expected: '公司 · 医疗 · 深圳',
    },
    { name: 'none set', organization: {}, expected: '类型未填写 · 行业未填写 · 地区未填写' },
    {
      name: 'blank and null',
      organization: { type: '  ', industry: null, region: '上海' },
      expected: '类型未填写 · 行业未填写 · 上海',
    },
  ];
  for (const c of cases) it(c.name, () => expect(organizationFacts(c.organization)).toBe(c.expected));
});
