// What the user wrote (a name, a title, a note, a tag), shown as written in every language:
// the mark `translate="no"` keeps the page's translator away from it, so a record named like
// an interface word (a person called 开心, an organization called 客户) is never rewritten.
// Without a value the interface's own fallback text shows, and that one is translated.
import { Fragment, type ReactNode } from 'react';

// `as` names the element (a span unless a title wants a line or a heading of its own).
export function RecordText({
  value,
  fallback = null,
  className,
  as: Element = 'span',
}: {
  value: string | null | undefined;
  fallback?: ReactNode;
  className?: string;
  as?: 'span' | 'p' | 'div' | 'h3';
}) {
  const text = value ?? '';
  if (text.trim() === '') return fallback === null ? null : <Element className={className}>{fallback}</Element>;
  return (
    <Element className={className} translate="no">
      {text}
    </Element>
  );
}

// Two facts joined by " · ", each the record's value or its fallback: the record's parts
// stay as written while the fallbacks and the separator follow the language.
export function RecordPair({
  first,
  firstFallback,
  second,
  secondFallback,
}: {
  first: string | null | undefined;
  firstFallback: ReactNode;
  second: string | null | undefined;
  secondFallback: ReactNode;
}) {
  return (
    <>
      <RecordText value={first} fallback={firstFallback} />
      {' · '}
      <RecordText value={second} fallback={secondFallback} />
    </>
  );
}

// A record's value as a node (marked to stay as written), or the fallback when it is blank.
export function recordText(value: string | null | undefined, fallback: ReactNode = null): ReactNode {
  return value !== null && value !== undefined && value.trim() !== '' ? <span translate="no">{value}</span> : fallback;
}

// Parts joined by a separator, each its own node, so that the translator sees the interface's
// parts one by one and never a text in which a record's value is mixed with them. Empty parts
// (null, undefined, false, the empty text) are left out.
export function joinParts(parts: readonly ReactNode[], separator: ReactNode = ' · '): ReactNode {
  const kept = parts.filter((part) => part !== null && part !== undefined && part !== false && part !== '');
  return kept.map((part, index) => (
    <Fragment key={index}>
      {index > 0 ? separator : null}
      {part}
    </Fragment>
  ));
}

// Names of linked records joined by " / ", or the fallback when there are none.
export function recordNames(list: readonly { name?: string | null }[] | null | undefined, none: ReactNode): ReactNode {
  const names = (list ?? []).map((item) => item.name ?? '').filter((name) => name !== '');
  return names.length > 0 ? <span translate="no">{names.join(' / ')}</span> : none;
}

// An organization's type, industry and region, each or its fallback.
export function organizationFactsView(organization: {
  type?: string | null;
  industry?: string | null;
  region?: string | null;
}): ReactNode {
  return joinParts([
    recordText(organization.type, '类型未填写'),
    recordText(organization.industry, '行业未填写'),
    recordText(organization.region, '地区未填写'),
  ]);
}
