// A person's business card as the person detail shows it, with its QR code and export.
import { Mail, MapPin, Phone } from 'lucide-react';
import type { OrganizationBrief, PersonRead } from '../../../api/records';
import { currentLanguage } from '../../../i18n';
import { saveTextFile } from '../../../lib/download';
import { buildCardSvg, cardFileName, cardInitial, type CardVariant } from './cardRules';
import { PublicCardQrButton } from './PublicCardQrButton';

export type CardPerson = Pick<PersonRead, 'name'> &
  Partial<Pick<PersonRead, 'title' | 'phone' | 'email' | 'wechat' | 'city'>> & {
    organization?: Pick<OrganizationBrief, 'name'> | null;
  };

// A card is paper: it keeps its own light colours in the dark theme too, so its colours are
// written out rather than taken from the theme's scales (which the dark theme remaps).
const FRAMES: Record<CardVariant, string> = {
  minimal: 'border-[#11182719] bg-[#ffffff]',
  creative: 'public-card-creative border-[#6ee7b7] bg-gradient-to-br from-[#ecfdf5] to-[#ffffff]',
  classic: 'border-[#e5dfd4] bg-[#fffefb] shadow-soft',
};

export function PublicCardView({
  person,
  variant = 'classic',
  onExport,
}: {
  person: CardPerson;
  variant?: CardVariant;
  onExport?: () => void;
}) {
  const organization = person.organization?.name ?? '';
  const phone = person.phone ?? '';
  const email = person.email ?? '';
  const wechat = person.wechat ?? '';
  const city = person.city ?? '';
  const lines = [
    { value: phone, icon: Phone },
    { value: email, icon: Mail },
    { value: city, icon: MapPin },
  ].filter((line) => line.value);

  const exportCard = () => {
    if (onExport) {
      onExport();
      return;
    }
    const svg = buildCardSvg({
      name: person.name,
      organization,
      phone,
      email,
      wechat,
      city,
      variant,
      language: currentLanguage(),
    });
    saveTextFile(svg, cardFileName(person.name, '_card.svg'));
  };

  return (
    <div
      className={`public-card relative w-[340px] overflow-hidden rounded-2xl border p-5 text-left ${FRAMES[variant]}`}
      data-variant={variant}
    >
      {variant === 'creative' ? (
        <div className="pointer-events-none absolute -right-8 -top-8 h-24 w-24 rounded-full bg-[#d1fae5]" aria-hidden />
      ) : null}
      <div className="relative flex items-center gap-3">
        <div
          translate="no"
          className="public-card-initial flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-[#111827] text-base font-bold text-[#ffffff]"
        >
          {cardInitial(person.name)}
        </div>
        <div className="min-w-0">
          <div className="truncate text-lg font-bold text-[#111827]" translate="no">
            {person.name}
          </div>
          {person.title ? (
            <div className="truncate text-xs text-[#6b7280]" translate="no">
              {person.title}
            </div>
          ) : null}
        </div>
      </div>
      {organization ? (
        <div className="relative mt-3 text-sm text-[#4b5563]" translate="no">
          {organization}
        </div>
      ) : null}
      {lines.length > 0 ? (
        <div className="relative mt-3 space-y-1.5 border-t border-[#e5dfd4] pt-3">
          {lines.map(({ value, icon: Icon }) => (
            <div key={value} className="flex items-center gap-2 text-xs text-[#4b5563]">
              <Icon className="h-3.5 w-3.5 text-[#9ca3af]" />
              <span className="truncate" translate="no">
                {value}
              </span>
            </div>
          ))}
        </div>
      ) : null}
      <div className="relative mt-4 flex items-center justify-between border-t border-[#e5dfd4] pt-3">
        <span className="text-[10px] font-semibold tracking-[0.3em] text-[#c0bdb5]">暖邻</span>
        <div className="flex items-center gap-2">
          <PublicCardQrButton
            name={person.name}
            title={person.title ?? ''}
            organization={organization}
            phone={phone}
            email={email}
            wechat={wechat}
          />
          <button
            type="button"
            className="inline-flex h-7 items-center rounded-full bg-[#111827] px-3 text-xs font-medium text-[#ffffff]"
            onClick={exportCard}
          >
            导出
          </button>
        </div>
      </div>
    </div>
  );
}
