// Display rules shared by the organization, tag and project drawers: date-times in the
// interface's locale, the joined fact lines, and the address an organization's website
// opens at.
import { uiLocale } from '../../i18n';
import { localeDateTime, MONTH_DAY_TIME } from '../../lib/dateFormat';

export const UNSET = '未设置';

const MONTH_DAY: Intl.DateTimeFormatOptions = { month: '2-digit', day: '2-digit' };

// A stored text formatted as a date: the placeholder when it is blank, the text as written
// when it reads as no date, so one odd file never keeps a drawer from being drawn.
function formatStored(value: string | null | undefined, format: (date: Date) => string): string {
  if (value === null || value === undefined || value.trim() === '') return UNSET;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return format(date);
}

// Month, day, hour and minute, two digits each.
export function formatDateTime(value: string | null | undefined, locale: string = uiLocale()): string {
  return formatStored(value, (date) => localeDateTime(date, locale, MONTH_DAY_TIME));
}

// Month and day, two digits each (the project cards).
export function formatMonthDay(value: string | null | undefined, locale: string = uiLocale()): string {
  return formatStored(value, (date) => localeDateTime(date, locale, MONTH_DAY));
}

// A text, or the placeholder when it is missing or blank.
export function orText(value: string | null | undefined, placeholder: string): string {
  return value !== null && value !== undefined && value.trim() !== '' ? value : placeholder;
}

// An organization's type, industry and region, each or its placeholder, as one line.
export function organizationFacts(organization: {
  type?: string | null;
  industry?: string | null;
  region?: string | null;
}): string {
  return [
    orText(organization.type, '类型未填写'),
    orText(organization.industry, '行业未填写'),
    orText(organization.region, '地区未填写'),
  ].join(' · ');
}

// The address a stored website opens at, or null when it is none a browser should open.
// Only http and https leave the page; a bare host ("example.com/x") gets https. Anything
// else (javascript:, data:, file:, a mail address) is refused rather than handed on.
export function websiteAddress(raw: string | null | undefined): string | null {
  const text = (raw ?? '').trim();
  if (text === '' || [...text].some((ch) => ch.trim() === '' || ch.charCodeAt(0) < 0x20 || ch.charCodeAt(0) === 0x7f))
    return null;
  // "host:8080/x" names a port, not a scheme.
  const hasScheme = /^[a-z][a-z0-9+.-]*:(?!\d+(?:[/?#]|$))/i.test(text);
  const candidate = hasScheme ? text : `https://${text.replace(/^\/\/+/, '')}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.hostname === '') return null;
  return url.href;
}
