// The public card's pure rules: the card image as SVG text, the argument of the QR
// command, and the names of the files the user saves.
import type { PublicCardRequest } from '../../../api/records.generated';

export type CardVariant = 'classic' | 'minimal' | 'creative';

export interface CardSvgInput {
  name: string;
  organization?: string | null;
  phone?: string | null;
  email?: string | null;
  wechat?: string | null;
  city?: string | null;
  variant?: CardVariant;
  language?: string;
}

// Characters XML 1.0 does not allow at all (controls other than tab and line ends,
// unpaired surrogates, U+FFFE and U+FFFF) are dropped; markup characters become
// references. Every text of the card goes through here, so a name holding "<", "&" or
// quotes still gives a file that parses and adds no element.
export function escapeXml(text: string): string {
  let out = '';
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (
      (code < 0x20 && code !== 0x09 && code !== 0x0a && code !== 0x0d) ||
      (code >= 0xd800 && code <= 0xdfff) ||
      code === 0xfffe ||
      code === 0xffff
    ) {
      continue;
    }
    switch (char) {
      case '&':
        out += '&amp;';
        break;
      case '<':
        out += '&lt;';
        break;
      case '>':
        out += '&gt;';
        break;
      case '"':
        out += '&quot;';
        break;
      case "'":
        out += '&apos;';
        break;
      default:
        out += char;
    }
  }
  return out;
}

export function cardInitial(name: string): string {
  const first = Array.from(name.trim())[0];
  return first === undefined ? '' : first.toUpperCase();
}

const BACKGROUNDS: Record<CardVariant, string> = { creative: '#f0f4ee', minimal: '#ffffff', classic: '#fffefb' };
const FONT =
  'font-family="-apple-system, BlinkMacSystemFont, &apos;PingFang SC&apos;, &apos;Noto Sans CJK SC&apos;, sans-serif"';

function text(x: number, y: number, attributes: string, value: string): string {
  return `<text x="${x}" y="${y}" ${attributes}>${escapeXml(value)}</text>`;
}

export function buildCardSvg(input: CardSvgInput): string {
  const variant: CardVariant = input.variant === 'creative' || input.variant === 'minimal' ? input.variant : 'classic';
  const parts = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<svg xmlns="http://www.w3.org/2000/svg" width="340" height="240" viewBox="0 0 340 240" ${FONT}>`,
    `<rect x="0" y="0" width="340" height="240" rx="16" fill="${BACKGROUNDS[variant]}"/>`,
    '<rect x="16" y="20" width="36" height="36" rx="10" fill="#111827"/>',
    text(34, 44, 'fill="#ffffff" font-size="16" font-weight="bold" text-anchor="middle"', cardInitial(input.name)),
    text(62, 38, 'fill="#374151" font-size="18" font-weight="bold"', input.name),
  ];
  if (input.organization) parts.push(text(16, 85, 'fill="#6b7280" font-size="11"', input.organization));
  parts.push('<line x1="16" y1="100" x2="324" y2="100" stroke="#e5dfd4"/>');
  const lines: [string | null | undefined, number][] = [
    [input.phone, 118],
    [input.email, 136],
    [input.wechat, 154],
    [input.city, 172],
  ];
  for (const [value, y] of lines) {
    if (value) parts.push(text(16, y, 'fill="#4b5563" font-size="11"', value));
  }
  parts.push('<line x1="16" y1="198" x2="324" y2="198" stroke="#e5dfd4"/>');
  parts.push(
    text(16, 218, 'fill="#c0bdb5" font-size="9" font-weight="bold"', input.language === 'en' ? 'Kithward' : '暖邻'),
  );
  parts.push('</svg>');
  return parts.join('\n');
}

// "Ann Lee" → "Ann_Lee" followed by the suffix.
export function cardFileName(name: string, suffix: string): string {
  return `${name.replace(/\s+/g, '_')}${suffix}`;
}

// The card's texts, and the card as generate_public_card_qr takes it (the back end's
// description of what it reads).
export type CardFields = Pick<PublicCardRequest, 'name' | 'title' | 'organization' | 'phone' | 'email' | 'wechat'>;
export type PublicCardArgument = PublicCardRequest;

const orNull = (value: string | null | undefined) => (value ? value : null);

export function publicCardArgument(fields: CardFields, cardId: string): PublicCardArgument {
  return {
    version: 1,
    card_id: cardId,
    name: fields.name,
    title: orNull(fields.title),
    organization: orNull(fields.organization),
    phone: orNull(fields.phone),
    email: orNull(fields.email),
    wechat: orNull(fields.wechat),
  };
}

export function randomCardId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
