// The top bar's search: persons, organizations, tags and contact records matching the text,
// grouped, under the field; the arrow keys move through them, Enter or a click opens one and
// Escape closes the list. The lists are asked in parallel, each for its first few matches, by
// the same commands (and the same indexes) as the pages' own filters.
import { useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Loader2 } from 'lucide-react';
import { keepPreviousData, useQueries } from '@tanstack/react-query';
import { interactionsQuery, organizationsQuery, personsQuery, tagsQuery } from '../api/queries';
import type { Interaction, OrganizationBrief, PersonListItem, Tag } from '../api/records';
import type { InteractionQuery, OrganizationQuery, PersonQuery, TagQuery } from '../api/records.generated';
import { RecordText } from '../components/ui/RecordText';
import { SearchInput } from '../components/ui/SearchInput';
import { useUiLocale } from '../i18n';
import { localeDate } from '../lib/dateFormat';
import { useDebouncedValue } from '../lib/useDebouncedValue';
import {
  GLOBAL_SEARCH_DELAY_MS,
  GLOBAL_SEARCH_LIMIT,
  movedActive,
  SEARCH_GROUPS,
  searchOptions,
  type SearchOption,
} from './globalSearch';

// The four lists asked for a text. One list that cannot answer leaves the others' matches;
// all four failing is a failure.
function useSearch(q: string, enabled: boolean) {
  // Every list command takes the same text and page keys.
  const filters = { q, limit: GLOBAL_SEARCH_LIMIT, offset: 0 } satisfies PersonQuery &
    OrganizationQuery &
    TagQuery &
    InteractionQuery;
  const reads = useQueries({
    queries: [personsQuery(filters), organizationsQuery(filters), tagsQuery(filters), interactionsQuery(filters)].map(
      (query) => ({ ...query, enabled, placeholderData: keepPreviousData }),
    ),
  });
  const [persons, organizations, tags, interactions] = reads;
  const answered = reads.some((read) => read.data !== undefined);
  const data = useMemo(
    () =>
      answered
        ? searchOptions({
            persons: (persons.data?.items ?? []) as PersonListItem[],
            organizations: (organizations.data?.items ?? []) as OrganizationBrief[],
            tags: (tags.data?.items ?? []) as Tag[],
            interactions: (interactions.data?.items ?? []) as Interaction[],
          })
        : undefined,
    [answered, persons.data, organizations.data, tags.data, interactions.data],
  );
  return {
    data,
    loading: reads.some((read) => read.isFetching),
    error: reads.every((read) => read.error) ? reads[0].error : null,
  };
}

export function GlobalSearch({
  value,
  onChange,
  onOpen,
}: {
  value: string;
  onChange: (text: string) => void;
  onOpen: (option: SearchOption) => void;
}) {
  const locale = useUiLocale();
  const listId = useId();
  const [listOpen, setListOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const rootRef = useRef<HTMLDivElement>(null);
  const query = value.trim();
  const request = useDebouncedValue(query, GLOBAL_SEARCH_DELAY_MS);
  const searched = useSearch(request.value, query !== '' && request.value !== '');
  const found = { ...searched, loading: searched.loading || !request.settled };
  // The answer shown is the one for the text in the field: a cleared field shows none.
  const options = query === '' ? [] : (found.data ?? []);
  // A newer answer may hold fewer options than the one the active option was chosen in.
  const activeIndex = active < options.length ? active : -1;
  const shown = listOpen && query !== '';
  const optionId = (index: number) => `${listId}-option-${index}`;

  const choose = (option: SearchOption) => {
    setListOpen(false);
    setActive(-1);
    onChange('');
    onOpen(option);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Escape') {
      // The first Escape closes the list, the next empties the field.
      if (shown) setListOpen(false);
      else if (value !== '') onChange('');
      else return;
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if (event.key === 'Enter') {
      const option = options[activeIndex >= 0 ? activeIndex : 0];
      if (!shown || !option || found.loading) return;
      event.preventDefault();
      choose(option);
      return;
    }
    const next = movedActive(event.key, activeIndex, options.length);
    if (next === null) return;
    event.preventDefault();
    setListOpen(true);
    setActive(next);
  };

  let body;
  if (found.loading && options.length === 0) {
    body = (
      <p className="flex items-center gap-2 px-3 py-3 text-sm text-ink-500" role="status">
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
        正在搜索
      </p>
    );
  } else if (found.error && options.length === 0) {
    body = (
      <p className="px-3 py-3 text-sm text-rose-600" role="alert">
        搜索失败，请稍后重试。
      </p>
    );
  } else if (options.length === 0) {
    body = (
      <p className="px-3 py-3 text-sm text-ink-500" role="status">
        没有找到匹配的人物、组织、标签或联系记录。
      </p>
    );
  } else {
    body = (
      <ul id={listId} role="listbox" aria-label="搜索结果" className="py-1">
        {SEARCH_GROUPS.map(([kind, heading]) => {
          const group = options
            .map((option, index) => ({ option, index }))
            .filter(({ option }) => option.kind === kind);
          if (group.length === 0) return null;
          return (
            <li key={kind} role="presentation">
              <p className="px-3 pb-1 pt-2 text-xs font-semibold text-ink-500" aria-hidden>
                {heading}
              </p>
              <ul role="group" aria-label={heading}>
                {group.map(({ option, index }) => (
                  <li
                    key={option.key}
                    id={optionId(index)}
                    role="option"
                    aria-selected={index === activeIndex}
                    data-search-kind={option.kind}
                    className={`global-search-option mx-1 flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm ${
                      index === activeIndex ? 'bg-paper-150' : ''
                    }`}
                    // The field keeps the focus, and with it the keys.
                    onMouseDown={(event) => event.preventDefault()}
                    onMouseEnter={() => setActive(index)}
                    onClick={() => choose(option)}
                  >
                    {option.color ? (
                      <span
                        className="h-2.5 w-2.5 shrink-0 rounded-full"
                        style={{ background: option.color }}
                        aria-hidden
                      />
                    ) : null}
                    <RecordText value={option.label} fallback="未命名" className="truncate font-medium text-ink-950" />
                    {option.detail.length > 0 ? (
                      <span className="truncate text-xs text-ink-500" translate="no">
                        {option.detail.join(' · ')}
                      </span>
                    ) : null}
                    {option.occurredAt ? (
                      <span className="ml-auto shrink-0 text-xs text-ink-500">
                        {formatMoment(option.occurredAt, locale)}
                      </span>
                    ) : null}
                  </li>
                ))}
              </ul>
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <div
      ref={rootRef}
      className="relative w-full"
      onBlur={(event) => {
        if (!rootRef.current?.contains(event.relatedTarget as Node | null)) setListOpen(false);
      }}
    >
      <SearchInput
        value={value}
        onChange={(text) => {
          onChange(text);
          setActive(-1);
          setListOpen(true);
        }}
        inputProps={{
          role: 'combobox',
          'aria-expanded': shown,
          'aria-controls': shown && options.length > 0 ? listId : undefined,
          'aria-autocomplete': 'list',
          'aria-activedescendant': shown && activeIndex >= 0 ? optionId(activeIndex) : undefined,
          autoComplete: 'off',
          onFocus: () => setListOpen(true),
          onKeyDown,
        }}
      />
      {shown ? (
        <div
          className="global-search-results app-panel absolute left-0 right-0 top-full z-50 mt-2 max-h-[min(70vh,480px)] overflow-y-auto"
          data-testid="global-search-results"
        >
          {body}
        </div>
      ) : null}
    </div>
  );
}

function formatMoment(text: string, locale: string): string {
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return text;
  return localeDate(moment, locale, { year: 'numeric', month: '2-digit', day: '2-digit' });
}
