// A person's social accounts: the platforms the page knows, and the rules that normalise
// a list, fold the three older single-handle fields into it and take them back out.
import type { SocialAccount } from '../../api/records';

export const SOCIAL_PLATFORMS: readonly { value: string; label: string }[] = [
  { value: 'wechat', label: '微信' },
  { value: 'whatsapp', label: 'WhatsApp' },
  { value: 'telegram', label: 'Telegram' },
  { value: 'wecom', label: '企业微信' },
  { value: 'dingtalk', label: '钉钉' },
  { value: 'feishu', label: '飞书' },
  { value: 'x', label: 'X' },
  { value: 'linkedin', label: 'LinkedIn' },
  { value: 'facebook', label: 'Facebook' },
  { value: 'instagram', label: 'Instagram' },
  { value: 'other', label: '其他' },
];

export function platformLabel(platform: string): string {
  return SOCIAL_PLATFORMS.find((entry) => entry.value === platform)?.label ?? platform;
}

// The account's own label when it has one, else its platform's.
export function accountDisplayLabel(account: { platform: string; label?: string | null }): string {
  const label = (account.label ?? '').trim();
  return label !== '' ? label : platformLabel(account.platform);
}

// Platform trimmed and lower-cased, account trimmed, label kept only when not blank;
// null when platform or account is blank.
export function normalizeSocialAccount(account: {
  platform?: string | null;
  account?: string | null;
  label?: string | null;
}): SocialAccount | null {
  const platform = (account.platform ?? '').trim().toLowerCase();
  const handle = (account.account ?? '').trim();
  if (platform === '' || handle === '') return null;
  const label = (account.label ?? '').trim();
  return label === '' ? { platform, account: handle } : { platform, account: handle, label };
}

export interface LegacyHandles {
  wechat?: string | null;
  telegram?: string | null;
  whatsapp?: string | null;
}

const LEGACY_PLATFORMS = ['wechat', 'telegram', 'whatsapp'] as const;

// The accounts without duplicates (same platform and account, ignoring case), then each
// older handle whose platform the list does not have yet.
export function mergeSocialAccounts(
  accounts: readonly { platform?: string | null; account?: string | null; label?: string | null }[] | null | undefined,
  handles: LegacyHandles = {},
): SocialAccount[] {
  const out: SocialAccount[] = [];
  const taken = new Set<string>();
  const add = (raw: { platform?: string | null; account?: string | null; label?: string | null }) => {
    const account = normalizeSocialAccount(raw);
    if (!account) return;
    const key = `${account.platform}\u0000${account.account.toLowerCase()}`;
    if (taken.has(key)) return;
    taken.add(key);
    out.push(account);
  };
  for (const account of accounts ?? []) add(account);
  for (const platform of LEGACY_PLATFORMS) {
    const handle = (handles[platform] ?? '').trim();
    if (handle === '' || out.some((account) => account.platform === platform)) continue;
    add({ platform, account: handle });
  }
  return out;
}

// The first account of each older platform, as the three single-handle fields.
export function legacyHandlesFromAccounts(accounts: readonly SocialAccount[]): {
  wechat?: string;
  telegram?: string;
  whatsapp?: string;
} {
  const out: { wechat?: string; telegram?: string; whatsapp?: string } = {};
  for (const platform of LEGACY_PLATFORMS) {
    const first = accounts.find((account) => account.platform === platform);
    const handle = (first?.account ?? '').trim();
    if (handle !== '') out[platform] = handle;
  }
  return out;
}
