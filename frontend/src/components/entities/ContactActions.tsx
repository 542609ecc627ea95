// The row of contact buttons of a person: phone, mail and one per social account. Each
// opens its address outside the page or copies the account, and says what it did in a
// small bubble for 1.8 s.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Copy, ExternalLink, Mail, MessageCircle, Phone, Send } from 'lucide-react';
import { openOutsideAddress } from '../../api';
import { copyText, mailAddress, phoneAddress, resolveContactLink, type ContactLink } from './contactLinks';
import { accountDisplayLabel, mergeSocialAccounts } from './socialAccounts';
import type { PersonListItem, SocialAccount } from '../../api/records';

export const CONTACT_STATUS_MS = 1800;

// A person's ways to be reached, under the keys of the person record.
export type PersonContacts = Partial<
  Pick<PersonListItem, 'phone' | 'email' | 'wechat' | 'telegram' | 'whatsapp' | 'social_accounts'>
>;

export interface ContactActionsProps {
  contacts: PersonContacts;
  compact?: boolean;
  stopPropagation?: boolean;
}

interface ContactButton {
  key: string;
  label: string;
  // The label is the account's own (the user's words), not a platform's name.
  ownLabel?: boolean;
  title: string;
  ariaLabel: string;
  tone: 'phone' | 'mail' | 'account';
  icon: typeof Phone;
  link: ContactLink;
  // What is copied when the address cannot be opened.
  fallbackText: string;
}

function accountIcon(account: SocialAccount, link: ContactLink): typeof Phone {
  if (link.kind === 'copy') return account.platform === 'wechat' || account.platform === 'wecom' ? MessageCircle : Copy;
  return account.platform === 'telegram' || account.platform === 'x' ? Send : ExternalLink;
}

export function contactButtons(contacts: PersonContacts): ContactButton[] {
  const accounts = mergeSocialAccounts(contacts.social_accounts ?? [], {
    wechat: contacts.wechat,
    telegram: contacts.telegram,
    whatsapp: contacts.whatsapp,
  });
  const buttons: ContactButton[] = [];
  const phone = (contacts.phone ?? '').trim();
  const email = (contacts.email ?? '').trim();
  if (phone !== '') {
    buttons.push({
      key: 'phone',
      label: '电话',
      title: '通过电话联系',
      ariaLabel: '通过电话联系',
      tone: 'phone',
      icon: Phone,
      link: { kind: 'open', url: phoneAddress(phone) },
      fallbackText: phone,
    });
  }
  if (email !== '') {
    buttons.push({
      key: 'mail',
      label: '邮件',
      title: '通过邮件联系',
      ariaLabel: '通过邮件联系',
      tone: 'mail',
      icon: Mail,
      link: { kind: 'open', url: mailAddress(email) },
      fallbackText: email,
    });
  }
  accounts.forEach((account, index) => {
    const label = accountDisplayLabel(account);
    const link = resolveContactLink(account);
    buttons.push({
      key: `account-${index}`,
      label,
      ownLabel: (account.label ?? '').trim() !== '',
      title: link.kind === 'copy' ? `复制${label}账号` : `通过${label}联系`,
      ariaLabel: `通过${label}联系`,
      tone: 'account',
      icon: accountIcon(account, link),
      link,
      fallbackText: account.account,
    });
  });
  return buttons;
}

const TONE_CLASS: Record<ContactButton['tone'], string> = {
  phone:
    'border-green-200 bg-green-50 text-green-700 hover:bg-green-100 dark:border-green-900 dark:bg-green-950/40 dark:text-green-300',
  mail: 'border-blue-200 bg-blue-50 text-blue-700 hover:bg-blue-100 dark:border-blue-900 dark:bg-blue-950/40 dark:text-blue-300',
  account:
    'border-emerald-200 bg-emerald-50 text-emerald-700 hover:bg-emerald-100 dark:border-emerald-900 dark:bg-emerald-950/40 dark:text-emerald-300',
};

export function ContactActions({ contacts, compact = false, stopPropagation = false }: ContactActionsProps) {
  const [status, setStatus] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const buttons = contactButtons(contacts);
  if (buttons.length === 0) return null;

  const say = (text: string) => {
    window.clearTimeout(timer.current);
    setStatus(text);
    timer.current = window.setTimeout(() => setStatus(null), CONTACT_STATUS_MS);
  };

  const run = async (button: ContactButton) => {
    if (button.link.kind === 'copy') {
      try {
        await copyText(button.link.text);
        say(`${button.label}账号已复制`);
      } catch {
        say(`${button.label}账号复制失败`);
      }
      return;
    }
    try {
      await openOutsideAddress(button.link.url);
    } catch {
      try {
        await copyText(button.fallbackText);
        say(`${button.label}无法打开，已复制`);
      } catch {
        say('无法打开联系方式');
      }
    }
  };

  const onClick = (event: MouseEvent, button: ContactButton) => {
    if (stopPropagation) event.stopPropagation();
    void run(button);
  };

  return (
    <div
      className={`contact-actions relative ${compact ? 'mt-1.5' : 'mt-3'}`}
      onKeyDown={stopPropagation ? (event) => event.stopPropagation() : undefined}
    >
      <div className="flex flex-wrap gap-1.5">
        {buttons.map((button) => {
          const Icon = button.icon;
          return (
            <button
              key={button.key}
              type="button"
              title={button.title}
              aria-label={button.ariaLabel}
              data-contact={button.key}
              className={`inline-flex items-center gap-1 rounded-full border font-medium transition ${TONE_CLASS[button.tone]} ${
                compact ? 'px-2 py-0.5 text-[11px]' : 'px-2.5 py-1 text-xs'
              }`}
              onClick={(event) => onClick(event, button)}
            >
              <Icon className={compact ? 'h-3 w-3' : 'h-3.5 w-3.5'} />
              {button.ownLabel ? <span translate="no">{button.label}</span> : button.label}
            </button>
          );
        })}
      </div>
      {status ? (
        <div
          role="status"
          className="absolute left-0 top-full z-10 mt-1 whitespace-nowrap rounded-lg bg-ink-950 px-2.5 py-1 text-xs text-white shadow-soft"
        >
          {status}
        </div>
      ) : null}
    </div>
  );
}
