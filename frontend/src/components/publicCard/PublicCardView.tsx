// A person's business card as the person detail shows it, with its QR code and export.
import { Mail, MapPin, Phone } from 'lucide-react';
import { currentLanguage } from '../../i18n';
import { saveTextFile } from '../../lib/download';
import { buildCardSvg, cardFileName, cardInitial, type CardVariant } from './cardRules';
import { PublicCardQrButton } from './PublicCardQrButton';

export interface CardPerson {
  name: string;
  title?: string | null;
  organization?: { name?: string | null } | null;
  phone?: string | null;
  email?: string | null;
  wechat?: string | null;
  city?: string | null;
}

const FRAMES: Record<CardVariant, string> = {
  minimal: 'border-ink-950/10 bg-white',
  creative: 'public-card-creative border-moss-300 bg-gradient-to-br from-moss-50 to-white',
  classic: 'border-paper-200 bg-paper-50 shadow-soft',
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
        <div className="pointer-events-none absolute -right-8 -top-8 h-24 w-24 rounded-full bg-moss-100" aria-hidden />
      ) : null}
      <div className="relative flex items-center gap-3">
        <div className="public-card-initial flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-ink-950 text-base font-bold text-white">
          {cardInitial(person.name)}
        </div>
        <div className="min-w-0">
          <div className="truncate text-lg font-bold text-ink-950">{person.name}</div>
          {person.title ? <div className="truncate text-xs text-ink-500">{person.title}</div> : null}
        </div>
      </div>
      {organization ? <div className="relative mt-3 text-sm text-ink-600">{organization}</div> : null}
      {lines.length > 0 ? (
        <div className="relative mt-3 space-y-1.5 border-t border-paper-200 pt-3">
          {lines.map(({ value, icon: Icon }) => (
            <div key={value} className="flex items-center gap-2 text-xs text-ink-600">
              <Icon className="h-3.5 w-3.5 text-ink-400" />
              <span className="truncate">{value}</span>
            </div>
          ))}
        </div>
      ) : null}
      <div className="relative mt-4 flex items-center justify-between border-t border-paper-200 pt-3">
        <span className="text-[10px] font-semibold tracking-[0.3em] text-ink-300">暖邻</span>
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
            className="inline-flex h-7 items-center rounded-full bg-ink-950 px-3 text-xs font-medium text-white"
            onClick={exportCard}
          >
            导出
          </button>
        </div>
      </div>
    </div>
  );
}
