// A choice among fixed values of the page (types, statuses, page sizes), after an optional
// first choice that stands for all of them or for none ("全部类型", "不修改"). Unlike
// RecordSelect's records, these values are the page's own words.
// A label given as parts ("关系强度 ≥ ", 3) stays separate texts, so the translation sees
// the fixed words apart from the number. A choice that is the user's own word (a relationship
// type, an organization's name) is `written`, and is shown as written in every language.
export type SelectOption =
  string | number | { value: string | number; label: string | readonly (string | number)[]; written?: boolean };

export function optionValue(option: SelectOption): Exclude<SelectOption, string | number> {
  return typeof option === 'object' ? option : { value: option, label: String(option) };
}

export function OptionSelect({
  label,
  id,
  className,
  value,
  onChange,
  empty,
  options,
}: {
  // The name said to screen readers where no visible label surrounds the select.
  label?: string;
  id?: string;
  className: string;
  value: string | number;
  onChange: (value: string) => void;
  empty?: string;
  options: readonly SelectOption[];
}) {
  return (
    <select
      id={id}
      aria-label={label}
      className={className}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    >
      {empty !== undefined ? <option value="">{empty}</option> : null}
      {options.map(optionValue).map((option) => (
        <option key={option.value} value={option.value} translate={option.written ? 'no' : undefined}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
