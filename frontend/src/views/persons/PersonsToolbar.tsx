// The persons page's head: its actions (management, import, a new person) and the search
// and filters over the list, with the count of what they find.
import { Building2, Contact, Link2, Loader2, Plus, Tags } from 'lucide-react';
import { SearchInput } from '../../components/ui/SearchInput';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { FilterControls } from '../../components/ui/FilterControls';
import type { PersonsPageState } from './usePersonsPage';

const IMPORTANCE = [5, 4, 3, 2, 1].map((n) => ({ value: String(n), label: `重要度 ≥ ${n}` }));

export function PersonsToolbar({ persons }: { persons: PersonsPageState }) {
  const { filters, setFilter, organizations, tags, total, organizationName } = persons;
  const refreshing = persons.list.loading && persons.list.data !== undefined;
  const openManagement = persons.management.openManagement;
  const openImport = persons.importState.openDialog;
  const openBlank = persons.editor.openBlank;
  const bound = (key: 'organizationFilter' | 'minImportanceFilter' | 'tagFilter' | 'cityFilter') => ({
    value: filters[key],
    onChange: (value: string) => setFilter({ [key]: value }),
  });
  return (
    <>
      <header className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="text-2xl font-semibold text-ink-950">相识</h1>
        <div className="flex flex-wrap gap-2">
          <ActionButtons
            className="app-button-secondary"
            actions={[
              { label: '组织管理', icon: Building2, onClick: () => openManagement('organizations') },
              { label: '标签管理', icon: Tags, onClick: () => openManagement('tags') },
              { label: '关系类型', icon: Link2, onClick: () => openManagement('relationships') },
              { label: '导入通讯录', icon: Contact, onClick: openImport },
              { label: '添加人物', icon: Plus, onClick: openBlank, className: 'app-button-primary' },
            ]}
          />
        </div>
      </header>

      <section className="app-panel space-y-3 rounded-2xl border p-4">
        <div className="grid gap-3 md:grid-cols-[minmax(0,2fr)_repeat(3,minmax(0,1fr))_minmax(0,1fr)]">
          <SearchInput
            value={filters.q}
            onChange={(q) => setFilter({ q })}
            placeholder="搜索姓名、昵称、手机、微信、邮箱、备注"
          />
          <FilterControls
            className="app-input h-10"
            filters={[
              {
                kind: 'records',
                label: '组织筛选',
                empty: '全部组织',
                records: organizations,
                ...bound('organizationFilter'),
              },
              {
                kind: 'options',
                label: '重要度筛选',
                empty: '全部重要度',
                options: IMPORTANCE,
                ...bound('minImportanceFilter'),
              },
              { kind: 'records', label: '标签筛选', empty: '全部标签', records: tags, ...bound('tagFilter') },
              { kind: 'text', label: '城市筛选', placeholder: '城市筛选', ...bound('cityFilter') },
            ]}
          />
        </div>
        <div className="flex flex-wrap items-center gap-2 text-sm text-ink-500">
          <span data-testid="persons-total">
            {`当前共 ${total} 位人物`}
            {organizationName ? `，组织：${organizationName}` : ''}
          </span>
          {refreshing ? <Loader2 className="h-3.5 w-3.5 animate-spin text-ink-400" aria-label="正在加载人物" /> : null}
          {filters.staleOnly ? (
            <span className="inline-flex items-center gap-1 rounded-full bg-amber-50 px-2.5 py-0.5 text-xs text-amber-700">
              近期未联系
              <button
                type="button"
                aria-label="清除近期未联系筛选"
                onClick={() => {
                  setFilter({ staleOnly: false });
                  window.history.replaceState(null, '', '/persons');
                }}
              >
                ×
              </button>
            </span>
          ) : null}
        </div>
      </section>
    </>
  );
}
