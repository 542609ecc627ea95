// How a contact detail is reached: an address to open outside the page (a profile, a
// chat, a phone call, a mail) or a text to copy. Only web, mail and telephone addresses
// are ever opened; anything else a person file holds is copied, never followed.
import type { SocialAccount } from '../../api/records';

export type ContactLink = { kind: 'open'; url: string } | { kind: 'copy'; text: string };

const WEB_ADDRESS = /^https?:\/\//i;
const HANDLE = /^[\p{L}\p{N}_.-]+$/u;

interface HandlePlatform {
  hosts: readonly string[];
  profile: (handle: string) => string;
}

const HANDLE_PLATFORMS: Readonly<Record<string, HandlePlatform>> = {
  telegram: { hosts: ['t.me', 'telegram.me', 'telegram.dog'], profile: (h) => `https://t.me/${h}` },
  x: { hosts: ['x.com', 'twitter.com', 'mobile.twitter.com'], profile: (h) => `https://x.com/${h}` },
  linkedin: { hosts: ['linkedin.com'], profile: (h) => `https://www.linkedin.com/in/${h}` },
  facebook: { hosts: ['facebook.com', 'fb.com', 'm.facebook.com'], profile: (h) => `https://www.facebook.com/${h}` },
  instagram: { hosts: ['instagram.com'], profile: (h) => `https://www.instagram.com/${h}` },
};

const WHATSAPP_HOSTS = ['wa.me', 'whatsapp.com', 'api.whatsapp.com', 'web.whatsapp.com', 'chat.whatsapp.com'];

function hostOf(text: string): string | null {
  try {
    const url = new URL(text);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return url.hostname.toLowerCase().replace(/^www\./, '');
  } catch {
    return null;
  }
}

// A web address opens only on one of the platform's own hosts.
function webAddressRule(text: string, hosts: readonly string[]): ContactLink {
  const host = hostOf(text);
  return host !== null && hosts.includes(host) ? { kind: 'open', url: text } : { kind: 'copy', text };
}

function handleRule(text: string, platform: HandlePlatform): ContactLink {
  if (WEB_ADDRESS.test(text)) return webAddressRule(text, platform.hosts);
  const handle = text.startsWith('@') ? text.slice(1) : text;
  if (handle !== '' && HANDLE.test(handle)) return { kind: 'open', url: platform.profile(encodeURIComponent(handle)) };
  return { kind: 'copy', text };
}

export function resolveContactLink(account: Pick<SocialAccount, 'platform' | 'account'>): ContactLink {
  const text = (account.account ?? '').trim();
  const platform = (account.platform ?? '').trim().toLowerCase();
  if (platform === 'whatsapp') {
    if (WEB_ADDRESS.test(text)) return webAddressRule(text, WHATSAPP_HOSTS);
    const digits = text.replace(/\D/g, '');
    return digits !== '' ? { kind: 'open', url: `https://wa.me/${digits}` } : { kind: 'copy', text };
  }
  const handlePlatform = Object.prototype.hasOwnProperty.call(HANDLE_PLATFORMS, platform)
    ? HANDLE_PLATFORMS[platform]
    : null;
  if (handlePlatform) return handleRule(text, handlePlatform);
  if (platform === 'other')
    return WEB_ADDRESS.test(text) && hostOf(text) !== null ? { kind: 'open', url: text } : { kind: 'copy', text };
  return { kind: 'copy', text };
}

export function phoneAddress(phone: string): string {
  return `tel:${phone.replace(/\s+/g, '')}`;
}

export function mailAddress(email: string): string {
  return `mailto:${email.trim()}`;
}

// Puts a text on the clipboard: the clipboard interface when the page has it, else the
// older copy command on a hidden text area.
export async function copyText(text: string): Promise<void> {
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Denied (no focus, no permission): the copy command may still work.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error('copy refused');
  } finally {
    area.remove();
  }
}
