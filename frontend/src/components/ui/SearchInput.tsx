// The labelled search field of the top bar and the list pages. Every instance carries
// data-global-search, which is how the mod+k shortcut finds it. A field that offers choices
// (the top bar's) hands the input its combobox attributes and keys through `inputProps`.
import type { InputHTMLAttributes } from 'react';
import { Search, X } from 'lucide-react';

export const DEFAULT_SEARCH_PLACEHOLDER = '搜索人物、组织、标签或联系记录';

export function SearchInput({
  value,
  onChange,
  placeholder = DEFAULT_SEARCH_PLACEHOLDER,
  inputProps = {},
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  inputProps?: Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'placeholder' | 'type'>;
}) {
  return (
    <label className="relative flex h-10 w-full items-center">
      <span className="sr-only">{placeholder}</span>
      <Search className="pointer-events-none absolute left-3 h-4 w-4 text-ink-400" />
      <input
        {...inputProps}
        type="search"
        data-global-search=""
        className="app-search-input h-10 w-full rounded-xl border pl-9 pr-9 text-sm outline-none transition"
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== '' ? (
        <button
          type="button"
          aria-label="清空搜索"
          className="absolute right-2 flex h-6 w-6 items-center justify-center rounded-full bg-paper-150 text-ink-500 hover:text-ink-950"
          onClick={() => onChange('')}
        >
          <X className="h-3.5 w-3.5" />
        </button>
      ) : null}
    </label>
  );
}
