// "相识": the address book. A searchable, filtered, paged list of persons with contact
// buttons, the editor, the detail, the contacts import, batch edits over a selection that
// spans pages, deletion, and the management of organizations, tags and relationship
// types. Addresses: ?new=true, ?person={id}, ?focus=stale, ?manage={tab}.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CheckSquare, Contact, Link2, Loader2, Plus, Square, Tags, Building2, Users, X } from 'lucide-react';
import {
  batchUpdatePersons,
  createOrganization,
  createRelationshipType,
  createTag,
  deletePerson,
  deleteRelationshipType,
  getPerson,
  getPersonProfile,
  listOrganizations,
  listPersons,
  listRelationshipTypes,
  listTags,
  updateRelationshipType,
} from '../../api';
import { confirmAction } from '../../components/confirm';
import { ContactsImportDialog, useContactsImport } from '../../components/contactsImport';
import { confirmDiscard } from '../../components/discard';
import { EmptyState } from '../../components/EmptyState';
import { DeleteDialog } from '../../components/DeleteDialog';
import { OrganizationDrawer } from '../../components/OrganizationDrawer';
import { TagDrawer } from '../../components/TagDrawer';
import { PersonDetailDialog, type PersonProfile } from '../../components/personDetail';
import { relationTypeNames } from '../../components/relationTypes';
import { SearchInput } from '../../components/SearchInput';
import { useUiLocale } from '../../i18n';
import { useLoader } from '../../lib/useLoader';
import { NAVIGATE_EVENT, useUiStore } from '../../lib/uiStore';
import { BatchDialog } from './BatchDialog';
import {
  BATCH_NOTHING_MESSAGE,
  batchPayload,
  batchRelationError,
  EMPTY_FILTERS,
  filtersActive,
  initialBatchSettings,
  LIST_DELAY_MS,
  PAGE_SIZES,
  pageCount,
  pageWindow,
  personListQuery,
  rangeText,
  togglePageSelection,
  type BatchSettings,
  type ListFilters,
} from './listRules';
import { ManagementDialog, type ManagementTab, type OrganizationRow } from './ManagementDialog';
import { pageErrorText } from './pageErrors';
import { PersonEditor } from './PersonEditor';
import type { PersonRecord } from './personForm';
import { PersonRow, type PersonListItem } from './PersonRow';
import { usePersonEditor, type NamedRecord } from './usePersonEditor';

const MANAGE_TABS: readonly ManagementTab[] = ['organizations', 'tags', 'relationships'];

function manageTab(value: string | null): ManagementTab | null {
  return MANAGE_TABS.includes(value as ManagementTab) ? (value as ManagementTab) : null;
}

function personParam(value: string | null): number | null {
  if (value === null || !/^\d+$/.test(value.trim())) return null;
  const id = Number(value);
  return Number.isFinite(id) && id > 0 ? id : null;
}

interface References {
  organizations: OrganizationRow[];
  tags: NamedRecord[];
  relationshipTypes: (NamedRecord & { sort_order?: number })[];
}

function loadReferences(): Promise<References> {
  return Promise.all([
    listOrganizations<OrganizationRow>({ limit: 200 }),
    listTags<NamedRecord>({ limit: 300 }),
    listRelationshipTypes<NamedRecord>({ limit: 300 }),
  ]).then(([organizations, tags, types]) => ({
    organizations: organizations.items ?? [],
    tags: tags.items ?? [],
    relationshipTypes: types.items ?? [],
  }));
}

function withReferences(
  profile: PersonProfile | null,
  organizations: readonly OrganizationRow[],
  tags: readonly NamedRecord[],
): PersonProfile | null {
  if (!profile) return null;
  const person = profile.person as PersonProfile['person'] & { tag_ids?: number[] | null };
  const organization =
    profile.organization ??
    (person.organization_id ? (organizations.find((o) => o.id === person.organization_id) ?? null) : null);
  const tagIds = person.tag_ids ?? [];
  const profileTags =
    profile.tags && profile.tags.length > 0 ? profile.tags : tags.filter((tag) => tagIds.includes(tag.id));
  return { ...profile, organization, tags: profileTags };
}

interface DeleteTarget {
  person: PersonListItem;
  deleting: boolean;
  error: string | null;
}

export default function PersonsPage() {
  const [filters, setFilters] = useState<ListFilters>(() => ({
    ...EMPTY_FILTERS,
    staleOnly: new URLSearchParams(window.location.search).get('focus') === 'stale',
  }));
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(20);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const [actionError, setActionError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [managementTab, setManagementTab] = useState<ManagementTab | null>(() =>
    manageTab(new URLSearchParams(window.location.search).get('manage')),
  );
  const [managementDraft, setManagementDraft] = useState('');
  const [editingTypeId, setEditingTypeId] = useState<number | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null);
  const [batchOpen, setBatchOpen] = useState(false);
  const [batch, setBatch] = useState<BatchSettings>(initialBatchSettings);
  const [batchError, setBatchError] = useState<string | null>(null);
  const [batchSaving, setBatchSaving] = useState(false);
  const [saving, setSaving] = useState(false);
  const [detailId, setDetailId] = useState<number | null>(null);
  const [drawerOrganizationId, setDrawerOrganizationId] = useState<number | null>(null);
  const [drawerTagId, setDrawerTagId] = useState<number | null>(null);
  const lastHandledPersonParam = useRef<number | null>(null);
  const setSelectedPerson = useUiStore((state) => state.setSelectedPerson);
  const setSelectedProfile = useUiStore((state) => state.setSelectedProfile);
  const locale = useUiLocale();

  const bump = useCallback(() => setRefreshCounter((value) => value + 1), []);

  const references = useLoader(loadReferences, [refreshCounter]);
  const organizations = useMemo(() => references.data?.organizations ?? [], [references.data]);
  const tags = useMemo(() => references.data?.tags ?? [], [references.data]);
  const relationshipTypes = useMemo(() => references.data?.relationshipTypes ?? [], [references.data]);
  const relationTypes = useMemo(() => relationTypeNames(relationshipTypes), [relationshipTypes]);
  const organizationNames = useMemo(() => new Map(organizations.map((o) => [o.id, o.name])), [organizations]);

  const list = useLoader(
    () => listPersons<PersonListItem>(personListQuery(filters, page, pageSize)),
    [filters, page, pageSize, refreshCounter],
    { delay: LIST_DELAY_MS },
  );
  const items = useMemo(() => list.data?.items ?? [], [list.data]);
  const total = list.data?.total ?? 0;
  const pages = pageCount(total, pageSize);

  // A deletion or a filter elsewhere can leave fewer pages than the one shown.
  useEffect(() => {
    if (list.data && page > pages) setPage(pages);
  }, [list.data, page, pages]);

  const detail = useLoader(() => getPersonProfile<PersonProfile>(detailId as number), [detailId], {
    enabled: detailId !== null,
  });
  // The profile command leaves the organization and the tags out; the page knows both.
  const loadedProfile = detail.data && detail.data.person?.id === detailId ? detail.data : null;
  const profile = useMemo(
    () => withReferences(loadedProfile, organizations, tags),
    [loadedProfile, organizations, tags],
  );
  const detailOpen = detailId !== null && profile !== null;
  useEffect(() => {
    if (!profile) return;
    setSelectedProfile(profile);
    setSelectedPerson(profile.person);
  }, [profile, setSelectedPerson, setSelectedProfile]);
  useEffect(() => {
    if (detail.error && detailId !== null) {
      setActionError(pageErrorText(detail.error));
      setDetailId(null);
    }
  }, [detail.error, detailId]);

  const banner =
    actionError ??
    (list.error ? pageErrorText(list.error) : null) ??
    (references.error ? pageErrorText(references.error) : null);

  const editor = usePersonEditor({
    saving,
    setSaving,
    onWritten: bump,
    onTagCreated: (tag) => references.setData((data) => (data ? { ...data, tags: [tag, ...data.tags] } : data)),
    onOrganizationCreated: (organization) =>
      references.setData((data) => (data ? { ...data, organizations: [organization, ...data.organizations] } : data)),
  });

  const importState = useContactsImport({ setNotice, onImported: bump });

  const setFilter = (patch: Partial<ListFilters>) => {
    setFilters((previous) => ({ ...previous, ...patch }));
    setPage(1);
  };

  // --- addresses ---------------------------------------------------------------------------
  const openDetail = useCallback((id: number) => {
    setActionError(null);
    setDetailId(id);
  }, []);

  // Reads the address. `entering` is true on entry and for a navigation inside the page
  // (a shortcut or "立即联系" while the page shows): then "new" and "person" act too.
  const handleAddress = (entering: boolean, explicit: boolean) => {
    const params = new URLSearchParams(window.location.search);
    const tab = manageTab(params.get('manage'));
    if (tab) setManagementTab(tab);
    const stale = params.get('focus') === 'stale';
    setFilters((previous) => (previous.staleOnly === stale ? previous : { ...previous, staleOnly: stale }));
    if (!entering) return;
    if (params.get('new') === 'true') {
      editor.openBlank();
      window.history.replaceState(null, '', '/persons');
      return;
    }
    const id = personParam(params.get('person'));
    if (id !== null && (explicit || id !== lastHandledPersonParam.current)) {
      lastHandledPersonParam.current = id;
      openDetail(id);
    }
  };
  const handleAddressRef = useRef(handleAddress);
  handleAddressRef.current = handleAddress;

  useEffect(() => {
    handleAddressRef.current(true, false);
    const onPopState = () => {
      if (window.location.pathname === '/persons') handleAddressRef.current(false, false);
    };
    const onNavigate = (event: Event) => {
      const address = (event as CustomEvent<{ address?: string }>).detail?.address ?? '';
      if (address.split('?')[0] === '/persons') handleAddressRef.current(true, true);
    };
    window.addEventListener('popstate', onPopState);
    window.addEventListener(NAVIGATE_EVENT, onNavigate);
    return () => {
      window.removeEventListener('popstate', onPopState);
      window.removeEventListener(NAVIGATE_EVENT, onNavigate);
    };
  }, []);

  // --- rows --------------------------------------------------------------------------------
  const toggle = useCallback((id: number) => {
    setSelection((previous) => {
      const next = new Set(previous);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  // The rows are memoised, so their handlers keep one identity; the editor's opener is
  // read when the click happens.
  const openRecordRef = useRef(editor.openRecord);
  openRecordRef.current = editor.openRecord;
  const editPerson = useCallback(async (id: number) => {
    try {
      openRecordRef.current(await getPerson<PersonRecord>(id));
    } catch (failure) {
      setActionError(pageErrorText(failure));
    }
  }, []);
  const askDelete = useCallback(
    (person: PersonListItem) => setDeleteTarget({ person, deleting: false, error: null }),
    [],
  );

  const pageIds = items.map((item) => item.id);
  const pageSelected = pageIds.length > 0 && pageIds.every((id) => selection.has(id));

  // --- detail ------------------------------------------------------------------------------
  const closeDetail = () => {
    setDetailId(null);
    if (new URLSearchParams(window.location.search).has('person')) window.history.replaceState(null, '', '/persons');
  };
  const refreshDetail = async () => {
    if (detailId === null) return;
    try {
      const fresh = await getPersonProfile<PersonProfile>(detailId);
      detail.setData(fresh);
      bump();
    } catch (failure) {
      setActionError(pageErrorText(failure));
    }
  };
  const editFromDetail = () => {
    const id = detailId;
    closeDetail();
    if (id !== null) void editPerson(id);
  };

  // --- delete ------------------------------------------------------------------------------
  const confirmDelete = async () => {
    if (!deleteTarget) return;
    const { person } = deleteTarget;
    setDeleteTarget({ ...deleteTarget, deleting: true, error: null });
    try {
      await deletePerson(person.id);
      setSelectedPerson(null);
      setSelectedProfile(null);
      closeDetail();
      setSelection((previous) => {
        const next = new Set(previous);
        next.delete(person.id);
        return next;
      });
      setDeleteTarget(null);
      bump();
    } catch (failure) {
      setDeleteTarget({ person, deleting: false, error: pageErrorText(failure) });
    }
  };

  // --- batch -------------------------------------------------------------------------------
  const closeBatch = async () => {
    if (batchSaving) return;
    const changed = JSON.stringify(batch) !== JSON.stringify(initialBatchSettings());
    if (!(await confirmDiscard(changed, '批量修改尚未应用，确定关闭？'))) return;
    setBatchOpen(false);
    setBatch(initialBatchSettings());
    setBatchError(null);
  };
  const runBatch = async () => {
    if (selection.size === 0) return;
    const payload = batchPayload([...selection], batch);
    const typeError = batchRelationError(batch);
    if (typeError !== null) {
      setBatchError(typeError);
      return;
    }
    if (Object.keys(payload).length === 1) {
      setBatchError(BATCH_NOTHING_MESSAGE);
      return;
    }
    if (batch.deleteMode) {
      const yes = await confirmAction({
        message: `确认删除选中的 ${selection.size} 位人物？此操作无法撤销。`,
        confirmLabel: '确认删除',
        danger: true,
      });
      if (!yes) return;
    }
    setBatchSaving(true);
    setBatchError(null);
    try {
      const result = await batchUpdatePersons<{ updated?: number; skipped?: number }>(payload);
      setBatchOpen(false);
      setSelection(new Set());
      setNotice(
        `${batch.deleteMode ? '批量删除' : '批量修改'}完成：处理 ${result?.updated ?? 0} 位，跳过 ${result?.skipped ?? 0} 位。`,
      );
      setBatch(initialBatchSettings());
      bump();
    } catch (failure) {
      setBatchError(pageErrorText(failure));
    } finally {
      setBatchSaving(false);
    }
  };

  // --- management --------------------------------------------------------------------------
  const openManagement = (tab: ManagementTab) => {
    setManagementTab(tab);
    setDrawerOrganizationId(null);
    setDrawerTagId(null);
    setManagementDraft('');
    setEditingTypeId(null);
  };
  const closeManagement = async () => {
    if (!(await confirmDiscard(managementDraft.trim() !== '', '输入的名称尚未保存，确定关闭？'))) return;
    setManagementTab(null);
    setManagementDraft('');
    setEditingTypeId(null);
    setDrawerOrganizationId(null);
    setDrawerTagId(null);
    if (new URLSearchParams(window.location.search).has('manage')) window.history.replaceState(null, '', '/persons');
  };
  const createInManagement = async () => {
    const name = managementDraft.trim();
    const blank = {
      organizations: '组织名称不能为空。',
      tags: '标签名称不能为空。',
      relationships: '关系类型名称不能为空。',
    };
    if (!managementTab) return;
    if (name === '') {
      setActionError(blank[managementTab]);
      return;
    }
    setSaving(true);
    setActionError(null);
    try {
      if (managementTab === 'organizations') {
        const organization = await createOrganization<OrganizationRow>({ name });
        references.setData((data) => (data ? { ...data, organizations: [organization, ...data.organizations] } : data));
      } else if (managementTab === 'tags') {
        const tag = await createTag<NamedRecord>({ name, color: '#64748b' });
        references.setData((data) => (data ? { ...data, tags: [tag, ...data.tags] } : data));
      } else if (editingTypeId !== null) {
        const renamed = await updateRelationshipType<NamedRecord>(editingTypeId, { name });
        references.setData((data) =>
          data
            ? { ...data, relationshipTypes: data.relationshipTypes.map((t) => (t.id === editingTypeId ? renamed : t)) }
            : data,
        );
      } else {
        const created = await createRelationshipType<NamedRecord>({
          name,
          sort_order: relationshipTypes.length * 10 + 100,
        });
        references.setData((data) =>
          data ? { ...data, relationshipTypes: [...data.relationshipTypes, created] } : data,
        );
      }
      setManagementDraft('');
      setEditingTypeId(null);
      bump();
    } catch (failure) {
      setActionError(pageErrorText(failure));
    } finally {
      setSaving(false);
    }
  };
  const deleteType = async (type: NamedRecord) => {
    const yes = await confirmAction({
      message: `删除关系类型「${type.name}」？已使用这个名称的历史关系不会被删除。`,
      confirmLabel: '确认删除',
      danger: true,
    });
    if (!yes) return;
    setSaving(true);
    try {
      await deleteRelationshipType(type.id);
      references.setData((data) =>
        data ? { ...data, relationshipTypes: data.relationshipTypes.filter((t) => t.id !== type.id) } : data,
      );
      if (editingTypeId === type.id) {
        setEditingTypeId(null);
        setManagementDraft('');
      }
      bump();
    } catch (failure) {
      setActionError(pageErrorText(failure));
    } finally {
      setSaving(false);
    }
  };

  // --- drawing -----------------------------------------------------------------------------
  const organizationName = filters.organizationFilter
    ? organizationNames.get(Number(filters.organizationFilter))
    : null;
  const active = filtersActive(filters);
  const windowPages = pageWindow(page, pages);

  return (
    <div className="persons-page" data-testid="persons-page">
      {/* Dialogs stay outside the spaced column: a fixed layer must not take its margin. */}
      <div className="space-y-5">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <h1 className="text-2xl font-semibold text-ink-950">相识</h1>
          <div className="flex flex-wrap gap-2">
            <button type="button" className="app-button-secondary" onClick={() => openManagement('organizations')}>
              <Building2 className="h-4 w-4" />
              组织管理
            </button>
            <button type="button" className="app-button-secondary" onClick={() => openManagement('tags')}>
              <Tags className="h-4 w-4" />
              标签管理
            </button>
            <button type="button" className="app-button-secondary" onClick={() => openManagement('relationships')}>
              <Link2 className="h-4 w-4" />
              关系类型
            </button>
            <button type="button" className="app-button-secondary" onClick={importState.openDialog}>
              <Contact className="h-4 w-4" />
              导入通讯录
            </button>
            <button type="button" className="app-button-primary" onClick={editor.openBlank}>
              <Plus className="h-4 w-4" />
              添加人物
            </button>
          </div>
        </header>

        <section className="app-panel space-y-3 rounded-2xl border p-4">
          <div className="grid gap-3 md:grid-cols-[minmax(0,2fr)_repeat(3,minmax(0,1fr))_minmax(0,1fr)]">
            <SearchInput
              value={filters.q}
              onChange={(q) => setFilter({ q })}
              placeholder="搜索姓名、昵称、手机、微信、邮箱、备注"
            />
            <select
              aria-label="组织筛选"
              className="app-input h-10"
              value={filters.organizationFilter}
              onChange={(event) => setFilter({ organizationFilter: event.target.value })}
            >
              <option value="">全部组织</option>
              {organizations.map((organization) => (
                <option key={organization.id} value={String(organization.id)} translate="no">
                  {organization.name}
                </option>
              ))}
            </select>
            <select
              aria-label="重要度筛选"
              className="app-input h-10"
              value={filters.minImportanceFilter}
              onChange={(event) => setFilter({ minImportanceFilter: event.target.value })}
            >
              <option value="">全部重要度</option>
              {[5, 4, 3, 2, 1].map((n) => (
                <option key={n} value={String(n)}>{`重要度 ≥ ${n}`}</option>
              ))}
            </select>
            <select
              aria-label="标签筛选"
              className="app-input h-10"
              value={filters.tagFilter}
              onChange={(event) => setFilter({ tagFilter: event.target.value })}
            >
              <option value="">全部标签</option>
              {tags.map((tag) => (
                <option key={tag.id} value={String(tag.id)} translate="no">
                  {tag.name}
                </option>
              ))}
            </select>
            <input
              aria-label="城市筛选"
              className="app-input h-10"
              placeholder="城市筛选"
              value={filters.cityFilter}
              onChange={(event) => setFilter({ cityFilter: event.target.value })}
            />
          </div>
          <div className="flex flex-wrap items-center gap-2 text-sm text-ink-500">
            <span data-testid="persons-total">
              {`当前共 ${total} 位人物`}
              {organizationName ? `，组织：${organizationName}` : ''}
            </span>
            {list.loading && list.data ? (
              <Loader2 className="h-3.5 w-3.5 animate-spin text-ink-400" aria-label="正在加载人物" />
            ) : null}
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

        {banner ? (
          <div
            role="alert"
            className="flex items-start justify-between gap-3 rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700"
          >
            <span>{banner}</span>
            {actionError ? (
              <button type="button" aria-label="关闭提示" onClick={() => setActionError(null)}>
                <X className="h-4 w-4" />
              </button>
            ) : null}
          </div>
        ) : null}
        {notice ? (
          <div
            role="status"
            className="flex items-start justify-between gap-3 rounded-xl border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm text-emerald-700"
          >
            <span>{notice}</span>
            <button type="button" aria-label="关闭提示" onClick={() => setNotice(null)}>
              <X className="h-4 w-4" />
            </button>
          </div>
        ) : null}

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
          <button
            type="button"
            className="app-button-secondary"
            disabled={selection.size === 0}
            onClick={() => setBatchOpen(true)}
          >
            批量修改
          </button>
        </div>

        {list.loading && !list.data ? (
          <div className="flex items-center justify-center gap-2 rounded-2xl border border-paper-200 px-4 py-10 text-sm text-ink-500">
            <Loader2 className="h-4 w-4 animate-spin" />
            正在加载人物
          </div>
        ) : items.length === 0 ? (
          <EmptyState
            icon={Users}
            title={active ? '没有符合条件的人物' : '还没有人物'}
            action={active ? undefined : { label: '添加人物', onClick: editor.openBlank }}
          />
        ) : (
          <ul className="persons-list space-y-2" data-testid="persons-list">
            {items.map((person) => (
              <PersonRow
                key={person.id}
                person={person}
                organizationName={
                  person.organization_id ? (organizationNames.get(person.organization_id) ?? null) : null
                }
                locale={locale}
                selected={selection.has(person.id)}
                highlighted={detailOpen && detailId === person.id}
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
            <button
              type="button"
              className="app-button-secondary"
              disabled={page <= 1}
              onClick={() => setPage(page - 1)}
            >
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
      </div>

      <ManagementDialog
        tab={managementTab}
        onClose={() => void closeManagement()}
        saving={saving}
        organizations={organizations}
        tags={tags}
        relationshipTypes={relationshipTypes}
        draft={managementDraft}
        onDraft={setManagementDraft}
        editingTypeId={editingTypeId}
        onCreate={() => void createInManagement()}
        onEditType={(type) => {
          setEditingTypeId(type.id);
          setManagementDraft(type.name);
        }}
        onDeleteType={(type) => void deleteType(type)}
        onOpenOrganization={setDrawerOrganizationId}
        onOpenTag={setDrawerTagId}
        embedded={
          managementTab === 'organizations' && drawerOrganizationId !== null ? (
            <OrganizationDrawer
              organizationId={drawerOrganizationId}
              open
              embedded
              onClose={() => setDrawerOrganizationId(null)}
              onRefreshGraph={bump}
            />
          ) : managementTab === 'tags' && drawerTagId !== null ? (
            <TagDrawer tagId={drawerTagId} open embedded onClose={() => setDrawerTagId(null)} onRefreshGraph={bump} />
          ) : null
        }
      />
      <PersonDetailDialog
        profile={profile}
        open={detailOpen}
        onClose={closeDetail}
        onEdit={editFromDetail}
        onRefresh={refreshDetail}
        onOpenOrganization={setDrawerOrganizationId}
        onOpenTag={setDrawerTagId}
      />
      {/* Opened from the detail: a drawer of its own, unless the management dialog shows it. */}
      <OrganizationDrawer
        organizationId={drawerOrganizationId}
        open={drawerOrganizationId !== null && managementTab !== 'organizations'}
        onClose={() => setDrawerOrganizationId(null)}
        onRefreshGraph={bump}
      />
      <TagDrawer
        tagId={drawerTagId}
        open={drawerTagId !== null && managementTab !== 'tags'}
        onClose={() => setDrawerTagId(null)}
        onRefreshGraph={bump}
      />
      <PersonEditor editor={editor} organizations={organizations} tags={tags} relationTypes={relationTypes} />
      <BatchDialog
        open={batchOpen}
        count={selection.size}
        selection={[...selection]}
        settings={batch}
        onChange={setBatch}
        error={batchError}
        running={batchSaving}
        organizations={organizations}
        tags={tags}
        relationTypes={relationTypes}
        onRun={() => void runBatch()}
        onClose={() => void closeBatch()}
      />
      <ContactsImportDialog state={importState} />
      <DeleteDialog
        open={deleteTarget !== null}
        title="删除人物"
        description="此操作无法撤销。"
        deleting={deleteTarget?.deleting ?? false}
        busyLabel="正在删除"
        spinner
        zIndexClassName="z-[80]"
        onClose={() => {
          if (!deleteTarget?.deleting) setDeleteTarget(null);
        }}
        onCancel={() => setDeleteTarget(null)}
        onConfirm={() => void confirmDelete()}
      >
        <div className="space-y-3">
          <p className="text-sm text-ink-700">{`确定删除人物“${deleteTarget?.person.name ?? ''}”吗？`}</p>
          {deleteTarget?.error ? (
            <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
              {deleteTarget.error}
            </p>
          ) : null}
        </div>
      </DeleteDialog>
    </div>
  );
}
