// The searchable pickers of persons, organizations and projects. Each search waits
// 180 ms after the last keystroke, and an answer to a search that a newer one replaced
// is dropped. Every chosen id shows as a chip, also one that the current search does not
// list, so a choice is never sent unseen. The results are a listbox: Tab or the down arrow
// in the search field enters it, the arrows, Home and End move through it, and Enter or
// Space chooses (or, in a multiple choice, unchooses) the option the keyboard is on.
import type {
  OrganizationBrief,
  OrganizationRead,
  PersonRead,
  PersonRow,
  ProjectListItem,
} from '../../api/records.generated';
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Building2, FolderKanban, Loader2, X } from 'lucide-react';
import { keepPreviousData, useQueries, useQuery, type UseQueryOptions } from '@tanstack/react-query';
import type { Paginated } from '../../api';
import {
  organizationQuery,
  organizationsQuery,
  personQuery,
  personsQuery,
  projectQuery,
  projectsQuery,
} from '../../api/queries';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import { nextListIndex } from './listKeys';
import { projectStatusLabel } from '../../lib/projects';
import { RecordPair } from './RecordText';

export const PICKER_DEBOUNCE_MS = 180;

export interface PickerSearch<T> {
  results: T[];
  loading: boolean;
  error: string | null;
}

type ListQuery<T> = UseQueryOptions<Paginated<T>, Error, Paginated<T>, (string | object | undefined)[]>;
type ReadQuery<T> = UseQueryOptions<T, Error, T, (string | number)[]>;

// Asks `query(text)` PICKER_DEBOUNCE_MS after the last change of `text`, at once on mount;
// the answer shown is the newest search's. `skip` shows no results and sends nothing.
export function usePickerSearch<T>(
  text: string,
  query: (text: string) => ListQuery<T>,
  failure: string,
  options: { skip?: boolean } = {},
): PickerSearch<T> {
  const { skip = false } = options;
  const request = useDebouncedValue(text, PICKER_DEBOUNCE_MS);
  // Nothing goes out while a change waits, as nothing went out before it.
  const loaded = useQuery({
    ...query(request.value),
    enabled: !skip && request.settled,
    placeholderData: keepPreviousData,
  });
  if (skip) return { results: [], loading: false, error: null };
  const items = loaded.data?.items;
  return {
    results: Array.isArray(items) ? items : [],
    loading: loaded.isFetching || !request.settled,
    error: loaded.error ? failure : null,
  };
}

// The names of chosen ids: those met in search results, and those read one by one for
// ids no search has shown yet (a preselection). A failed read leaves the id unnamed.
function useChosenNames<T extends Item>(
  selectedIds: readonly number[],
  results: readonly T[],
  readOne: (id: number) => ReadQuery<T>,
): Map<number, string | null> {
  const [known, setKnown] = useState<ReadonlyMap<number, string>>(() => new Map());
  useEffect(() => {
    const fresh = results.filter((item) => item.name && known.get(item.id) !== item.name);
    if (fresh.length === 0) return;
    setKnown((previous) => {
      const next = new Map(previous);
      for (const item of fresh) next.set(item.id, item.name ?? '');
      return next;
    });
  }, [results, known]);
  const missing = selectedIds.filter((id) => !known.has(id) && !results.some((item) => item.id === id));
  // A failed read leaves its id unnamed.
  const reads = useQueries({ queries: missing.map((id) => readOne(id)) });
  const readNames = new Map(missing.map((id, index) => [id, reads[index]?.data?.name ?? null] as const));
  const named = [...readNames].filter(([id, name]) => name !== null && !known.has(id)) as [number, string][];
  const namedKey = JSON.stringify(named);
  useEffect(() => {
    const fresh = JSON.parse(namedKey) as [number, string][];
    if (fresh.length === 0) return;
    setKnown((previous) => new Map([...previous, ...fresh]));
  }, [namedKey]);
  const names = new Map<number, string | null>();
  for (const id of selectedIds) {
    const fromResults = results.find((item) => item.id === id)?.name;
    names.set(id, fromResults ?? known.get(id) ?? readNames.get(id) ?? null);
  }
  return names;
}

interface Item {
  id: number;
  name?: string | null;
}

interface PickerCommon {
  label: string;
  selectedIds: number[];
  onChange: (ids: number[]) => void;
  multiple?: boolean;
  required?: boolean;
}

function toggle(selected: number[], id: number, multiple: boolean): number[] {
  if (!multiple) return [id];
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}

function PickerFrame<T extends Item>({
  common,
  placeholder,
  search,
  onSearch,
  state,
  names,
  noun,
  chipClassName,
  loadingText,
  empty,
  detail,
  rowIcon,
  before,
  after,
}: {
  common: PickerCommon;
  placeholder: string;
  search: string;
  onSearch: (text: string) => void;
  state: PickerSearch<T>;
  // The name of every chosen id (null while unknown), and what an unnamed chip says.
  names: Map<number, string | null>;
  noun: string;
  chipClassName: string;
  loadingText: string;
  empty: ReactNode;
  // The row's second line; the first is the item's name.
  detail: (item: T) => ReactNode;
  rowIcon?: ReactNode;
  before?: ReactNode;
  after?: ReactNode;
}) {
  const { label, selectedIds, onChange, multiple = false, required } = common;
  const baseId = useId();
  const labelId = `${baseId}-label`;
  const inputId = `${baseId}-search`;
  const optionId = (id: number) => `${baseId}-option-${id}`;
  const listRef = useRef<HTMLUListElement>(null);
  // The option the keyboard is on (aria-activedescendant): the list keeps the focus while
  // the arrows move through it, and Enter or Space chooses.
  const [activeId, setActiveId] = useState<number | null>(null);
  const results = state.results;
  const activeIndex = results.findIndex((item) => item.id === activeId);
  const activeOption = activeIndex >= 0 ? optionId(results[activeIndex].id) : undefined;
  useEffect(() => {
    if (!activeOption) return;
    const element = document.getElementById(activeOption);
    if (typeof element?.scrollIntoView === 'function') element.scrollIntoView({ block: 'nearest' });
  }, [activeOption]);
  const choose = (id: number) => onChange(toggle(selectedIds, id, multiple));
  const onListKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      if (activeIndex >= 0) choose(results[activeIndex].id);
      return;
    }
    const next = nextListIndex(event.key, activeIndex, results.length);
    if (next === null) return;
    event.preventDefault();
    setActiveId(results[next].id);
  };
  // Coming into the list starts on its first chosen option, else on its first.
  const onListFocus = () => {
    if (activeIndex >= 0 || results.length === 0) return;
    setActiveId((results.find((item) => selectedIds.includes(item.id)) ?? results[0]).id);
  };
  // The down arrow in the search field goes on into the list.
  const onSearchKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'ArrowDown' || !listRef.current) return;
    event.preventDefault();
    listRef.current.focus();
  };
  const chips = selectedIds.map((id) => ({ id, name: names.get(id) ?? `${noun} #${id}` }));
  let body: ReactNode;
  if (before) body = before;
  else if (state.error) body = <p className="px-3 py-4 text-sm text-rose-600">{state.error}</p>;
  else if (state.loading)
    body = (
      <p className="flex items-center gap-2 px-3 py-4 text-sm text-ink-500">
        <Loader2 className="h-4 w-4 animate-spin" />
        {loadingText}
      </p>
    );
  else if (results.length === 0) body = <div className="px-3 py-4 text-sm text-ink-500">{empty}</div>;
  else
    body = (
      <ul
        ref={listRef}
        role="listbox"
        tabIndex={0}
        aria-labelledby={labelId}
        aria-multiselectable={multiple}
        aria-activedescendant={activeOption}
        className="group rounded-lg outline-none"
        onKeyDown={onListKeyDown}
        onFocus={onListFocus}
      >
        {results.map((item) => {
          const chosen = selectedIds.includes(item.id);
          const active = item.id === activeId;
          return (
            <li
              key={item.id}
              id={optionId(item.id)}
              role="option"
              aria-selected={chosen}
              data-active={active || undefined}
              className={`flex w-full cursor-pointer items-center gap-2 rounded-lg px-3 py-2 text-left text-sm hover:bg-paper-100 ${chosen ? 'bg-moss-50' : ''} ${active ? 'group-focus-visible:outline group-focus-visible:outline-2 group-focus-visible:-outline-offset-2 group-focus-visible:outline-moss-600' : ''}`}
              onClick={() => {
                setActiveId(item.id);
                choose(item.id);
              }}
            >
              {rowIcon}
              <span className="min-w-0 flex-1">
                <span className="block truncate font-medium text-ink-950" translate="no">
                  {item.name}
                </span>
                <span className="block truncate text-xs text-ink-500">{detail(item)}</span>
              </span>
              {chosen ? <span className="ml-auto shrink-0 text-xs text-moss-700">已选</span> : null}
            </li>
          );
        })}
      </ul>
    );
  return (
    <div className="space-y-2" role="group" aria-labelledby={labelId}>
      <label id={labelId} htmlFor={inputId} className="block text-sm font-medium text-ink-700">
        {label}
        {required ? ' *' : ''}
      </label>
      {chips.length > 0 ? (
        <div className="flex flex-wrap gap-1.5">
          {chips.map((item) => (
            <span
              key={item.id}
              className={`inline-flex items-center gap-1 rounded-full px-2.5 py-1 text-xs font-medium ${chipClassName}`}
            >
              <span translate="no">{item.name}</span>
              <button
                type="button"
                aria-label={`移除${item.name}`}
                onClick={() => onChange(selectedIds.filter((id) => id !== item.id))}
              >
                <X className="h-3 w-3" />
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <input
        id={inputId}
        className="app-input"
        value={search}
        placeholder={placeholder}
        aria-autocomplete="list"
        onChange={(event) => onSearch(event.target.value)}
        onKeyDown={onSearchKeyDown}
      />
      <div className="max-h-48 overflow-y-auto rounded-xl border border-paper-200 bg-white/90 p-1">{body}</div>
      {after}
    </div>
  );
}

interface PersonItem extends Item {
  title?: string | null;
  organization?: { name?: string | null } | null;
}

interface OrganizationItem extends Item {
  type?: string | null;
  region?: string | null;
}

interface ProjectItem extends Item {
  category?: string | null;
  status?: string | null;
}

// What sets the pickers of the three kinds of records apart: where they search and read,
// and their words.
// The list answers L and the read R, each the record as its command answers it.
interface PickerKindWords<T extends Item, L extends T = T, R extends T = T> {
  list: (q: string, limit: number) => ListQuery<L>;
  read: (id: number) => ReadQuery<R>;
  failure: string;
  placeholder: string;
  noun: string;
  chipClassName: string;
  loadingText: string;
  empty: ReactNode;
  // Said instead of `empty` where the caller offers to create the record elsewhere.
  quickCreateEmpty?: ReactNode;
  // Said before anything is typed into a picker that only searches.
  idleText?: string;
  rowIcon?: ReactNode;
  detail: (item: T) => ReactNode;
}

const PICKER_KINDS = {
  persons: {
    list: (q, limit) => personsQuery({ q, limit }),
    read: (id) => personQuery(id),
    failure: '人物列表加载失败。',
    placeholder: '搜索人物姓名、职位或组织',
    noun: '人物',
    chipClassName: 'bg-blue-50 text-blue-700',
    loadingText: '加载人物中',
    empty: '没有匹配人物。',
    quickCreateEmpty: '没有匹配人物，可先到人物页快速新增。',
    idleText: '输入姓名、职位或组织后搜索人物。',
    detail: (person) => (
      <RecordPair
        first={person.title}
        firstFallback="职位未填写"
        second={person.organization?.name}
        secondFallback="未关联组织"
      />
    ),
  } satisfies PickerKindWords<PersonItem, PersonRow, PersonRead>,
  organizations: {
    list: (q, limit) => organizationsQuery({ q, limit }),
    read: (id) => organizationQuery(id),
    failure: '组织列表加载失败。',
    placeholder: '搜索组织名称、类型或地区',
    noun: '组织',
    chipClassName: 'bg-emerald-50 text-emerald-700',
    loadingText: '加载组织中',
    empty: '没有匹配组织，可先到人物页或组织入口创建。',
    rowIcon: <Building2 className="h-4 w-4 shrink-0 text-ink-400" />,
    detail: (item) => (
      <RecordPair first={item.type} firstFallback="类型未填写" second={item.region} secondFallback="地区未填写" />
    ),
  } satisfies PickerKindWords<OrganizationItem, OrganizationBrief, OrganizationRead>,
  projects: {
    list: (q, limit) => projectsQuery({ q, limit }),
    read: (id) => projectQuery(id),
    failure: '项目列表加载失败。',
    placeholder: '搜索项目 / 机会',
    noun: '项目',
    chipClassName: 'bg-violet-50 text-violet-700',
    loadingText: '加载项目中',
    empty: (
      <span className="flex items-center gap-2">
        <FolderKanban className="h-4 w-4" />
        暂无匹配项目。
      </span>
    ),
    detail: (project) => `${project.category || '未分类'} · ${projectStatusLabel(project.status ?? '')}`,
  } satisfies PickerKindWords<ProjectItem, ProjectListItem, ProjectListItem>,
};

export type PickerKind = keyof typeof PICKER_KINDS;

export interface RecordPickerProps extends PickerCommon {
  kind: PickerKind;
  excludeIds?: readonly number[];
  allowQuickCreate?: boolean;
  // Lists nothing until something is typed, and then only the first 20 matches.
  searchOnly?: boolean;
}

export function RecordPicker({
  kind,
  excludeIds = [],
  allowQuickCreate = false,
  searchOnly = false,
  ...common
}: RecordPickerProps) {
  const kindWords = PICKER_KINDS[kind] as PickerKindWords<Item>;
  const [search, setSearch] = useState('');
  const idle = searchOnly && search.trim() === '';
  const state = usePickerSearch<Item>(search, (q) => kindWords.list(q, searchOnly ? 20 : 200), kindWords.failure, {
    skip: idle,
  });
  const names = useChosenNames(common.selectedIds, state.results, kindWords.read);
  const shown = { ...state, results: state.results.filter((item) => !excludeIds.includes(item.id)) };
  return (
    <PickerFrame
      common={common}
      placeholder={kindWords.placeholder}
      search={search}
      onSearch={setSearch}
      state={shown}
      names={names}
      noun={kindWords.noun}
      chipClassName={kindWords.chipClassName}
      loadingText={kindWords.loadingText}
      empty={allowQuickCreate && kindWords.quickCreateEmpty ? kindWords.quickCreateEmpty : kindWords.empty}
      before={idle ? <p className="px-3 py-4 text-sm text-ink-500">{kindWords.idleText}</p> : undefined}
      rowIcon={kindWords.rowIcon}
      detail={kindWords.detail}
    />
  );
}

type KindPickerProps = Omit<RecordPickerProps, 'kind'>;

export const PersonPicker = (props: KindPickerProps) => <RecordPicker kind="persons" {...props} />;
export const OrganizationPicker = (props: KindPickerProps) => <RecordPicker kind="organizations" {...props} />;
export const ProjectPicker = (props: KindPickerProps) => <RecordPicker kind="projects" {...props} />;
