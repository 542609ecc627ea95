// The filters over a list page given as data: each a choice among records, a choice among
// the page's fixed values, or a line of text, with its name, its class and what it changes.
import { OptionSelect, type SelectOption } from './OptionSelect';
import { RecordSelect, type SelectableRecord } from './RecordSelect';

interface FilterBase {
  // The filter's name for screen readers; a text filter without it shows only its placeholder.
  label: string;
  // In place of the row's class.
  className?: string;
  value: string;
  onChange: (value: string) => void;
}

export type FilterControl =
  | (FilterBase & { kind: 'records'; empty: string; records: readonly SelectableRecord[] })
  | (FilterBase & { kind: 'options'; empty?: string; options: readonly SelectOption[] })
  | (FilterBase & { kind: 'text'; placeholder: string; named?: boolean });

export function FilterControls({
  filters,
  className: shared,
}: {
  filters: readonly FilterControl[];
  className: string;
}) {
  return (
    <>
      {filters.map((filter) => {
        const { label, value, onChange } = filter;
        const common = { label, className: filter.className ?? shared, value, onChange };
        if (filter.kind === 'records')
          return <RecordSelect key={label} {...common} empty={filter.empty} records={filter.records} />;
        if (filter.kind === 'options')
          return <OptionSelect key={label} {...common} empty={filter.empty} options={filter.options} />;
        return (
          <input
            key={label}
            aria-label={filter.named === false ? undefined : label}
            className={common.className}
            placeholder={filter.placeholder}
            value={value}
            onChange={(event) => onChange(event.target.value)}
          />
        );
      })}
    </>
  );
}
