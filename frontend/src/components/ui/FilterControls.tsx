// The filters over a list page given as data: each a choice among records, a choice among
// the page's fixed values, or a line of text, with its name, its class and what it changes.
// A choice among records offers its records from the task after the page's first frame:
// hundreds of options nobody sees before the select opens (organizations, tags, persons)
// made the first task of a page entered with its answers held a long one. Until then the
// select holds the choice it shows.
import { useAfterFirstFrame } from '../../lib/useAfterFirstFrame';
import { OptionSelect, type SelectOption } from './OptionSelect';
import { RecordSelect, type SelectableRecord } from './RecordSelect';

function shownRecord(records: readonly SelectableRecord[], value: string): readonly SelectableRecord[] {
  return value === '' ? [] : records.filter((record) => String(record.id) === value);
}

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
  const drawn = useAfterFirstFrame();
  return (
    <>
      {filters.map((filter) => {
        const { label, value, onChange } = filter;
        const common = { label, className: filter.className ?? shared, value, onChange };
        if (filter.kind === 'records')
          return (
            <RecordSelect
              key={label}
              {...common}
              empty={filter.empty}
              records={drawn ? filter.records : shownRecord(filter.records, value)}
            />
          );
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
