// The searchable pickers of persons, organizations and projects. Each search waits
// 180 ms after the last keystroke, and an answer to a search that a newer one replaced
// is dropped.
import { useEffect, useState, type ReactNode } from 'react';
import { Building2, FolderKanban, Loader2, UserPlus, X } from 'lucide-react';
import { listOrganizations, listPersons, listProjects } from '../api';
import { projectStatusLabel } from './projects';

export const PICKER_DEBOUNCE_MS = 180;

export interface PickerSearch<T> {
  results: T[];
  loading: boolean;
  error: string | null;
}

// Runs `load(text)` PICKER_DEBOUNCE_MS after the last change of `text` (or of `key`);
// answers of superseded searches are ignored. `skip` answers an empty result at once.
export function usePickerSearch<T>(
  text: string,
  load: (text: string) => Promise<{ items: T[] }>,
  failure: string,
  options: { skip?: boolean; key?: unknown } = {},
): PickerSearch<T> {
  const [state, setState] = useState<PickerSearch<T>>({ results: [], loading: false, error: null });
  const { skip = false, key } = options;
  useEffect(() => {
    if (skip) {
      setState({ results: [], loading: false, error: null });
      return undefined;
    }
    let current = true;
    setState((previous) => ({ ...previous, loading: true }));
    const timer = window.setTimeout(() => {
      load(text).then(
        (page) => {
          if (current) setState({ results: Array.isArray(page?.items) ? page.items : [], loading: false, error: null });
        },
        () => {
          if (current) setState((previous) => ({ ...previous, loading: false, error: failure }));
        },
      );
    }, PICKER_DEBOUNCE_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
    // `load` is rebuilt on every render by the callers; the search text and key decide.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, skip, key]);
  return state;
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
  const chips = state.results.filter((item) => selectedIds.includes(item.id));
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
  else if (state.results.length === 0) body = <div className="px-3 py-4 text-sm text-ink-500">{empty}</div>;
  else
    body = (
      <ul role="listbox" aria-multiselectable={multiple}>
        {state.results.map((item) => {
          const chosen = selectedIds.includes(item.id);
          return (
            <li key={item.id}>
              <button
                type="button"
                role="option"
                aria-selected={chosen}
                className={`flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm hover:bg-paper-100 ${chosen ? 'bg-moss-50' : ''}`}
                onClick={() => onChange(toggle(selectedIds, item.id, multiple))}
              >
                {rowIcon}
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-medium text-ink-950">{item.name}</span>
                  <span className="block truncate text-xs text-ink-500">{detail(item)}</span>
                </span>
                {chosen ? <span className="ml-auto shrink-0 text-xs text-moss-600">已选</span> : null}
              </button>
            </li>
          );
        })}
      </ul>
    );
  return (
    <div className="space-y-2">
      <p className="text-sm font-medium text-ink-700">
        {label}
        {required ? ' *' : ''}
      </p>
      {chips.length > 0 ? (
        <div className="flex flex-wrap gap-1.5">
          {chips.map((item) => (
            <span
              key={item.id}
              className={`inline-flex items-center gap-1 rounded-full px-2.5 py-1 text-xs font-medium ${chipClassName}`}
            >
              {item.name}
              <button
                type="button"
                aria-label={`移除${item.name ?? ''}`}
                onClick={() => onChange(selectedIds.filter((id) => id !== item.id))}
              >
                <X className="h-3 w-3" />
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <input
        className="app-input"
        value={search}
        placeholder={placeholder}
        onChange={(event) => onSearch(event.target.value)}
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

export function PersonPicker({
  excludeIds = [],
  allowQuickCreate,
  searchOnly = false,
  ...common
}: PickerCommon & { excludeIds?: number[]; allowQuickCreate?: boolean; searchOnly?: boolean }) {
  const [search, setSearch] = useState('');
  const idle = searchOnly && search.trim() === '';
  const state = usePickerSearch<PersonItem>(
    search,
    (q) => listPersons<PersonItem>({ q, limit: searchOnly ? 20 : 200 }),
    '人物列表加载失败。',
    { skip: idle, key: searchOnly },
  );
  const shown = { ...state, results: state.results.filter((person) => !excludeIds.includes(person.id)) };
  return (
    <PickerFrame
      common={common}
      placeholder="搜索人物姓名、职位或组织"
      search={search}
      onSearch={setSearch}
      state={shown}
      chipClassName="bg-blue-50 text-blue-700"
      loadingText="加载人物中"
      empty={allowQuickCreate ? '没有匹配人物，可先到人物页快速新增。' : '没有匹配人物。'}
      before={idle ? <p className="px-3 py-4 text-sm text-ink-500">输入姓名、职位或组织后搜索人物。</p> : undefined}
      after={
        allowQuickCreate ? (
          <p className="flex items-center gap-1.5 text-xs text-ink-500">
            <UserPlus className="h-3.5 w-3.5" />
            快速新增人物入口预留在人物页。
          </p>
        ) : undefined
      }
      detail={(person) => `${person.title || '职位未填写'} · ${person.organization?.name || '未关联组织'}`}
    />
  );
}

interface OrganizationItem extends Item {
  type?: string | null;
  region?: string | null;
}

export function OrganizationPicker(common: PickerCommon) {
  const [search, setSearch] = useState('');
  const state = usePickerSearch<OrganizationItem>(
    search,
    (q) => listOrganizations<OrganizationItem>({ q, limit: 200 }),
    '组织列表加载失败。',
  );
  return (
    <PickerFrame
      common={common}
      placeholder="搜索组织名称、类型或地区"
      search={search}
      onSearch={setSearch}
      state={state}
      chipClassName="bg-emerald-50 text-emerald-700"
      loadingText="加载组织中"
      empty="没有匹配组织，可先到人物页或组织入口创建。"
      rowIcon={<Building2 className="h-4 w-4 shrink-0 text-ink-400" />}
      detail={(organization) => `${organization.type || '类型未填写'} · ${organization.region || '地区未填写'}`}
    />
  );
}

interface ProjectItem extends Item {
  category?: string | null;
  status?: string | null;
}

export function ProjectPicker(common: PickerCommon) {
  const [search, setSearch] = useState('');
  const state = usePickerSearch<ProjectItem>(
    search,
    (q) => listProjects<ProjectItem>({ q, limit: 200 }),
    '项目列表加载失败。',
  );
  return (
    <PickerFrame
      common={common}
      placeholder="搜索项目 / 机会"
      search={search}
      onSearch={setSearch}
      state={state}
      chipClassName="bg-violet-50 text-violet-700"
      loadingText="加载项目中"
      empty={
        <span className="flex items-center gap-2">
          <FolderKanban className="h-4 w-4" />
          暂无匹配项目。
        </span>
      }
      detail={(project) => `${project.category || '未分类'} · ${projectStatusLabel(project.status ?? '')}`}
    />
  );
}
