// The state of the address book ("相识"): the filters and the page of persons, the
// selection, the detail shown, the editor, the import, the batch edit, the management
// dialog, the deletion asked about, and the address the page reads.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { deletePerson } from '../../api';
import {
  editListItems,
  organizationsQuery,
  personProfileQuery,
  personQuery,
  personsQuery,
  relationshipTypesQuery,
  tagsQuery,
} from '../../api/queries';
import { useContactsImport } from '../../components/entities/contactsImport/useContactsImport';

import { relationTypeNames } from '../../components/entities/relationTypes';
import { useUiLocale } from '../../i18n';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import { NAVIGATE_EVENT } from '../../lib/uiStore';
import {
  EMPTY_FILTERS,
  filtersActive,
  LIST_DELAY_MS,
  pageCount,
  pageWindow,
  personListQuery,
  type ListFilters,
} from './listRules';
import type { OrganizationRow } from './ManagementDialog';
import { pageErrorText } from './pageErrors';
import type { OrganizationBrief, PersonListItem, PersonProfile, Tag, TagItem } from '../../api/records';
import { usePersonEditor, type NamedRecord } from './usePersonEditor';
import { manageTab, usePersonsManagement, type References } from './usePersonsManagement';
import { usePersonsBatch } from './usePersonsBatch';

function personParam(value: string | null): number | null {
  if (value === null || !/^\d+$/.test(value.trim())) return null;
  const id = Number(value);
  return Number.isFinite(id) && id > 0 ? id : null;
}

// The organizations, tags and relationship types the page's pickers and dialogs offer.
export const REFERENCE_QUERIES = {
  organizations: organizationsQuery({ limit: 200 }),
  tags: tagsQuery({ limit: 300 }),
  relationshipTypes: relationshipTypesQuery({ limit: 300 }),
};
const NO_ORGANIZATIONS: OrganizationBrief[] = [];
const NO_TAGS: Tag[] = [];
const NO_NAMES: NamedRecord[] = [];

function withReferences(
  profile: PersonProfile | null,
  organizations: readonly OrganizationBrief[],
  tags: readonly TagItem[],
): PersonProfile | null {
  if (!profile) return null;
  const person = profile.person;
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

export function usePersonsPage() {
  const [filters, setFilters] = useState<ListFilters>(() => ({
    ...EMPTY_FILTERS,
    staleOnly: new URLSearchParams(window.location.search).get('focus') === 'stale',
  }));
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(20);
  const [actionError, setActionError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null);
  const [saving, setSaving] = useState(false);
  const [detailId, setDetailId] = useState<number | null>(null);
  const lastHandledPersonParam = useRef<number | null>(null);
  const locale = useUiLocale();

  const queryClient = useQueryClient();
  const organizationsRead = useQuery(REFERENCE_QUERIES.organizations);
  const tagsRead = useQuery(REFERENCE_QUERIES.tags);
  const typesRead = useQuery(REFERENCE_QUERIES.relationshipTypes);
  const organizations = organizationsRead.data?.items ?? NO_ORGANIZATIONS;
  const tags = tagsRead.data?.items ?? NO_TAGS;
  const relationshipTypes = typesRead.data?.items ?? NO_NAMES;
  const referencesError = organizationsRead.error ?? tagsRead.error ?? typesRead.error;
  const relationTypes = useMemo(() => relationTypeNames(relationshipTypes), [relationshipTypes]);
  const organizationNames = useMemo(() => new Map(organizations.map((o) => [o.id, o.name])), [organizations]);
  // A record just made by the page shows in the pickers at once, while the list is asked again.
  const references = useMemo(
    () => ({
      editOrganizations: (edit: (items: OrganizationRow[]) => OrganizationRow[]) =>
        editListItems(queryClient, REFERENCE_QUERIES.organizations.queryKey, edit),
      editTags: (edit: (items: NamedRecord[]) => NamedRecord[]) =>
        editListItems(queryClient, REFERENCE_QUERIES.tags.queryKey, edit),
      editRelationshipTypes: (edit: (items: References['relationshipTypes']) => References['relationshipTypes']) =>
        editListItems(queryClient, REFERENCE_QUERIES.relationshipTypes.queryKey, edit),
    }),
    [queryClient],
  );

  // Typing in the search waits for the last keystroke; a page or a size asked for waits too.
  const listRequest = useDebouncedValue(personListQuery(filters, page, pageSize), LIST_DELAY_MS);
  const listRead = useQuery({ ...personsQuery(listRequest.value), placeholderData: keepPreviousData });
  const list = {
    data: listRead.data,
    error: listRead.error,
    loading: listRead.isFetching || !listRequest.settled,
  };
  // Every write invalidates what it changed (api/queries); after one the page makes sure
  // the list is asked again, joining the load already under way.
  const refetchList = listRead.refetch;
  const bump = useCallback(() => void refetchList({ cancelRefetch: false }), [refetchList]);
  const items = useMemo(() => list.data?.items ?? [], [list.data]);
  const total = list.data?.total ?? 0;
  const pages = pageCount(total, pageSize);

  // A deletion or a filter elsewhere can leave fewer pages than the one shown.
  useEffect(() => {
    if (list.data && page > pages) setPage(pages);
  }, [list.data, page, pages]);

  const detail = useQuery({
    ...personProfileQuery(detailId ?? 0),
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
    if (detail.error && detailId !== null) {
      setActionError(pageErrorText(detail.error));
      setDetailId(null);
    }
  }, [detail.error, detailId]);

  const banner =
    actionError ??
    (list.error ? pageErrorText(list.error) : null) ??
    (referencesError ? pageErrorText(referencesError) : null);

  const editor = usePersonEditor({
    saving,
    setSaving,
    onWritten: bump,
    onTagCreated: (tag) => references.editTags((items) => [tag, ...items]),
    onOrganizationCreated: (organization) => references.editOrganizations((items) => [organization, ...items]),
  });
  const management = usePersonsManagement({ references, relationshipTypes, setSaving, setActionError, bump });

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
    if (tab) management.setManagementTab(tab);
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
  const editPerson = useCallback(
    async (id: number) => {
      try {
        openRecordRef.current(await queryClient.fetchQuery(personQuery(id)));
      } catch (failure) {
        setActionError(pageErrorText(failure));
      }
    },
    [queryClient],
  );
  const askDelete = useCallback(
    (person: PersonListItem) => setDeleteTarget({ person, deleting: false, error: null }),
    [],
  );

  // --- detail ------------------------------------------------------------------------------
  const closeDetail = () => {
    setDetailId(null);
    if (new URLSearchParams(window.location.search).has('person')) window.history.replaceState(null, '', '/persons');
  };
  const refreshDetail = async () => {
    if (detailId === null) return;
    const fresh = await detail.refetch({ cancelRefetch: false });
    if (fresh.error) setActionError(pageErrorText(fresh.error));
    bump();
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

  // The batch edit's state and actions, handed on to the page as they are.
  const batchState = usePersonsBatch({
    selection,
    setSelection,
    setNotice,
    setError: setActionError,
    bump,
  });

  // --- drawing -----------------------------------------------------------------------------
  const organizationName = filters.organizationFilter
    ? organizationNames.get(Number(filters.organizationFilter))
    : null;
  const active = filtersActive(filters);
  const windowPages = pageWindow(page, pages);

  return {
    filters,
    page,
    setPage,
    pageSize,
    setPageSize,
    actionError,
    setActionError,
    notice,
    setNotice,
    selection,
    setSelection,
    deleteTarget,
    setDeleteTarget,
    saving,
    detailId,
    locale,
    bump,
    organizations,
    tags,
    relationshipTypes,
    relationTypes,
    organizationNames,
    list,
    items,
    total,
    pages,
    detail,
    detailOpen,
    banner,
    editor,
    management,
    importState,
    setFilter,
    openDetail,
    toggle,
    editPerson,
    askDelete,
    // What the detail dialog takes.
    detailDialog: {
      profile,
      open: detailOpen,
      onClose: closeDetail,
      onEdit: editFromDetail,
      onRefresh: refreshDetail,
    },
    confirmDelete,
    ...batchState,
    organizationName,
    active,
    windowPages,
  };
}

export type PersonsPageState = ReturnType<typeof usePersonsPage>;
