// The persons list with its selection bar above and its pages below.
import { CheckSquare, Loader2, Square, Users } from 'lucide-react';
import { EmptyState } from '../../components/ui/EmptyState';
import { useAfterFirstFrame } from '../../lib/useAfterFirstFrame';
import { PAGE_SIZES, rangeText, togglePageSelection } from './listRules';
import { PersonRow } from './PersonRow';
import type { PersonsPageState } from './usePersonsPage';

export function PersonsList({ persons }: { persons: PersonsPageState }) {
  const {
    items,
    active,
    organizationNames,
    locale,
    selection,
    setSelection,
    openDetail,
    toggle,
    editPerson,
    askDelete,
    page,
    pages,
    pageSize,
    total,
    windowPages,
    setPage,
    setPageSize,
  } = persons;
  const firstLoad = persons.list.loading && !persons.list.data;
  // A page held from an earlier visit is drawn in the task after the page's first frame, so
  // that the head and its actions show without waiting for the rows.
  const rowsDrawn = useAfterFirstFrame();
  const highlightedId = persons.detailOpen ? persons.detailId : null;
  const openBlank = persons.editor.openBlank;
  const openBatch = () => persons.setBatchOpen(true);
  const pageIds = items.map((item) => item.id);
  const pageSelected = pageIds.length > 0 && pageIds.every((id) => selection.has(id));
  return (
    <>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <button
          type="button"
          className="app-button-secondary"
          disabled={items.length === 0}
          onClick={() => setSelection((previous) => togglePageSelection(previous, pageIds))}
        >
          {pageSelected ? <CheckSquare className="h-4 w-4" /> : <Square className="h-4 w-4" />}
          选择当前页
        </button>
        <span className="text-ink-500">{`已选择 ${selection.size} 位`}</span>
        {selection.size > 0 ? (
          <button type="button" className="app-button-ghost" onClick={() => setSelection(new Set())}>
            清空
          </button>
        ) : null}
        <button type="button" className="app-button-secondary" disabled={selection.size === 0} onClick={openBatch}>
          批量修改
        </button>
      </div>

      {firstLoad ? (
        <div className="flex items-center justify-center gap-2 rounded-2xl border border-paper-200 px-4 py-10 text-sm text-ink-500">
          <Loader2 className="h-4 w-4 animate-spin" />
          正在加载人物
        </div>
      ) : items.length === 0 ? (
        <EmptyState
          icon={Users}
          title={active ? '没有符合条件的人物' : '还没有人物'}
          action={active ? undefined : { label: '添加人物', onClick: openBlank }}
        />
      ) : (
        <ul className="persons-list space-y-2" data-testid="persons-list">
          {(rowsDrawn ? items : []).map((person) => (
            <PersonRow
              key={person.id}
              person={person}
              organizationName={person.organization_id ? (organizationNames.get(person.organization_id) ?? null) : null}
              locale={locale}
              selected={selection.has(person.id)}
              highlighted={highlightedId === person.id}
              onOpen={openDetail}
              onToggle={toggle}
              onEdit={editPerson}
              onDelete={askDelete}
            />
          ))}
        </ul>
      )}

      <footer className="flex flex-wrap items-center justify-between gap-3 text-sm text-ink-500">
        <span>{rangeText(page, pageSize, total)}</span>
        <div className="flex flex-wrap items-center gap-1.5">
          <label className="flex items-center gap-1.5">
            每页
            <select
              className="app-input h-9 w-20"
              value={pageSize}
              onChange={(event) => {
                setPageSize(Number(event.target.value));
                setPage(1);
              }}
            >
              {PAGE_SIZES.map((size) => (
                <option key={size} value={size}>
                  {size}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="app-button-secondary" disabled={page <= 1} onClick={() => setPage(page - 1)}>
            上一页
          </button>
          {windowPages.map((n) => (
            <button
              key={n}
              type="button"
              aria-current={n === page ? 'page' : undefined}
              className={n === page ? 'app-button-primary !px-3' : 'app-button-secondary !px-3'}
              onClick={() => setPage(n)}
            >
              {n}
            </button>
          ))}
          <button
            type="button"
            className="app-button-secondary"
            disabled={page >= pages}
            onClick={() => setPage(page + 1)}
          >
            下一页
          </button>
        </div>
      </footer>
    </>
  );
}
