// The state of the log of contacts ("往来"): its filters, the pages loaded, the pending
// reminders, the figures beside them, the dialogs open and what the page's actions do.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AlarmClock, BellRing, CalendarCheck, Users } from 'lucide-react';
import { useInfiniteQuery, useQuery, useQueryClient, type InfiniteData } from '@tanstack/react-query';
import { deleteInteraction } from '../../api';
import { personsQuery, remindersQuery } from '../../api/queries';
import type { Interaction } from '../../api/records';
import { confirmAction } from '../../components/ui/confirm';
import { dialogOutcome } from '../../components/entities/ContactReminderDialogs';
import { errorText } from '../../components/ui/errorText';
import { INTERACTIONS_FILTER_EVENT } from '../../components/entities/personDetail/PersonDetailDialog';
import { useToast } from '../../components/ui/Toast';
import { useUiLocale } from '../../i18n';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import { personFilterFrom, timelineFigures, timelinePages } from './timeline';
import { addressDate, addressParam, listPagesQuery, PENDING_REMINDERS, PERSON_CHOICES } from './firstLoads';
import { useContactReminders } from '../../components/entities/useContactReminders';

const LOAD_DELAY_MS = 200;

export function useInteractionsPage() {
  const { toast, showToast, showError, clearToast } = useToast();
  const [openedAt] = useState(() => new Date());
  const [q, setQ] = useState('');
  const [personFilter, setPersonFilter] = useState(() => personFilterFrom(addressParam('person')));
  const [typeFilter, setTypeFilter] = useState('');
  const personFilterNow = useRef(personFilter);
  personFilterNow.current = personFilter;
  const [dateFilter, setDateFilter] = useState(addressDate);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<Interaction | null>(null);
  const reminders = useContactReminders();
  const locale = useUiLocale();

  // The pages come as they were asked, one answer each: a further page is drawn on its own,
  // beside the pages already drawn, which stay as they are; a change outside asks for every
  // page shown again. Typing and filtering wait for the last change.
  const request = useDebouncedValue({ q, personFilter, typeFilter, dateFilter }, LOAD_DELAY_MS);
  const listQuery = listPagesQuery(request.value);
  const listRead = useInfiniteQuery(listQuery);
  // The pending reminders do not depend on the filters: paging and filtering keep them.
  const remindersRead = useQuery(remindersQuery(PENDING_REMINDERS));
  const people = useQuery(personsQuery(PERSON_CHOICES));
  // The page's own reloads under way (a change made on it). An answer asked again on its
  // own (held, and stale or invalidated by a change outside) is not loading: what is held
  // shows meanwhile, as it is, and gives way to the new answer quietly.
  const [reloads, setReloads] = useState(0);
  const list = {
    error: listRead.error ?? remindersRead.error,
    loading:
      !request.settled || listRead.isPending || remindersRead.isPending || listRead.isFetchingNextPage || reloads > 0,
  };

  // A changed filter empties the list until its own answer comes.
  const loadedPages = listRead.data?.pages;
  const pages = useMemo(() => (request.settled ? loadedPages : []), [request.settled, loadedPages]);
  const items = useMemo(() => pages?.flat(), [pages]);
  const pendingReminders = remindersRead.data?.items;
  const hasMore = listRead.data ? listRead.hasNextPage : true;

  // A change made on the page: the first page again (the write asked for what it changed)
  // and the address's date.
  const queryClient = useQueryClient();
  const listKey = useRef(listQuery.queryKey);
  listKey.current = listQuery.queryKey;
  const reload = useCallback(() => {
    queryClient.setQueryData<InfiniteData<Interaction[], number>>(listKey.current, (data) =>
      data ? { pages: data.pages.slice(0, 1), pageParams: data.pageParams.slice(0, 1) } : data,
    );
    setReloads((count) => count + 1);
    // The reminders' load the write started is joined; the list's starts again at its first page.
    void Promise.all([
      queryClient.refetchQueries({ queryKey: listKey.current, exact: true }),
      queryClient.refetchQueries(
        { queryKey: remindersQuery(PENDING_REMINDERS).queryKey, exact: true },
        { cancelRefetch: false },
      ),
    ]).finally(() => setReloads((count) => count - 1));
    const date = addressDate();
    if (date !== '') setDateFilter(date);
  }, [queryClient]);

  // A filter given the value it has changes nothing. Emptied, the list would wait for a load
  // that its unchanged filters never start.
  const changeFilter = (current: string, next: string, apply: (value: string) => void) => {
    if (current === next) return;
    apply(next);
  };

  const clearDate = () => {
    // The address loses its date too, so that a later reload does not bring it back.
    const url = new URL(window.location.href);
    url.searchParams.delete('date');
    window.history.replaceState(window.history.state, '', `${url.pathname}${url.search}${url.hash}`);
    changeFilter(dateFilter, '', setDateFilter);
  };

  useEffect(() => {
    const fromAddress = () => setPersonFilter(personFilterFrom(addressParam('person')));
    const fromEvent = (event: Event) => {
      const detail = (event as CustomEvent<{ personId?: unknown }>).detail;
      const next = personFilterFrom(detail?.personId);
      if (next === personFilterNow.current) return;
      setPersonFilter(next);
    };
    window.addEventListener('popstate', fromAddress);
    window.addEventListener(INTERACTIONS_FILTER_EVENT, fromEvent);
    return () => {
      window.removeEventListener('popstate', fromAddress);
      window.removeEventListener(INTERACTIONS_FILTER_EVENT, fromEvent);
    };
  }, []);

  const figures = useMemo(
    () => timelineFigures(items ?? [], pendingReminders ?? [], openedAt),
    [items, pendingReminders, openedAt],
  );
  const timeline = useMemo(() => timelinePages(pages ?? []), [pages]);
  const loadError = list.error ? errorText(list.error, '联系和提醒加载失败。') : null;
  const firstLoad = list.loading && (items === undefined || items.length === 0);

  const onDelete = useCallback(
    async (item: Interaction) => {
      const yes = await confirmAction({
        message: `删除联系记录「${item.title}」？`,
        confirmLabel: '删除',
        danger: true,
      });
      if (!yes) return;
      try {
        await deleteInteraction(item.id);
        reload();
        showToast('已删除联系记录');
      } catch (failure) {
        showError(failure, '删除联系记录失败。');
      }
    },
    [reload, showError, showToast],
  );
  const onEdit = useCallback((item: Interaction) => {
    setEditing(item);
    setDialogOpen(true);
  }, []);

  const reminderAction = async (run: () => Promise<unknown>, message: string) => {
    try {
      await run();
      reload();
      showToast(message);
    } catch (failure) {
      showError(failure, '提醒操作失败。');
    }
  };
  const { succeeded, failed } = dialogOutcome(reload, showToast);
  const closeInteraction = () => {
    setDialogOpen(false);
    setEditing(null);
  };

  const counters = [
    { label: '本周联系', value: figures.weekCount, icon: CalendarCheck, alert: false },
    { label: '待处理提醒', value: pendingReminders?.length ?? 0, icon: BellRing, alert: false },
    { label: '逾期提醒', value: figures.overdueCount, icon: AlarmClock, alert: figures.overdueCount > 0 },
    { label: '涉及人物', value: figures.personsInvolved, icon: Users, alert: false },
  ];

  const changeQ = (text: string) => changeFilter(q, text, setQ);
  const changePerson = (value: string) => changeFilter(personFilter, value, setPersonFilter);
  const changeType = (value: string) => changeFilter(typeFilter, value, setTypeFilter);
  const openNewInteraction = () => setDialogOpen(true);
  const loadMore = () => {
    // A click is no typing to wait for: the next page loads at once.
    void listRead.fetchNextPage();
  };

  return {
    toast,
    clearToast,
    locale,
    list,
    people,
    items,
    pendingReminders,
    hasMore,
    q,
    personFilter,
    typeFilter,
    dateFilter,
    changeQ,
    changePerson,
    changeType,
    clearDate,
    counters,
    figures,
    timeline,
    loadError,
    firstLoad,
    onEdit,
    onDelete,
    reminderAction,
    dialogOpen,
    editing,
    closeInteraction,
    reminders,
    setFollowUpFor: reminders.setFollowUpFor,
    openNewReminder: reminders.openNew,
    openNewInteraction,
    loadMore,
    succeeded,
    failed,
  };
}

export type InteractionsPageState = ReturnType<typeof useInteractionsPage>;
