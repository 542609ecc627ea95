// "今日": whom to contact today. Counters, the people deck, today's and overdue reminders,
// the follow-up rail, the streak and the twelve-month heat map; every list offers the next
// step in place. The page reloads every minute and whenever the window shows again.
import { useCallback, useEffect, useMemo, useState } from 'react';
import {
  BellRing,
  Building2,
  CalendarPlus,
  GitBranch,
  MessageSquarePlus,
  RefreshCw,
  Tags,
  UserPlus,
  Users,
} from 'lucide-react';
import { queryOptions, useQuery } from '@tanstack/react-query';
import { completeReminder, ignoreReminder, snoozeReminder, type Paginated } from '../../api';
import { personProfileQuery, personsQuery, todayOverviewQuery, workspaceStatusQuery } from '../../api/queries';
import type { Interaction, PersonListItem, Reminder, TodayOverview } from '../../api/records';
import { ErrorBanner } from '../../components/ui/ErrorBanner';
import { daysFromNowAtNine, toIsoOrNull, tomorrowAtNine } from '../../components/ui/dates';
import { errorText } from '../../components/ui/errorText';
import { InteractionDialog } from '../../components/entities/InteractionDialog';
import { OrganizationDrawer } from '../../components/entities/OrganizationDrawer';
import { PersonDetailDialog } from '../../components/entities/personDetail/PersonDetailDialog';
import { ContactReminderDialogs, dialogOutcome } from '../../components/entities/ContactReminderDialogs';
import { TagDrawer } from '../../components/entities/TagDrawer';
import { Toast, useToast } from '../../components/ui/Toast';
import { useUiLocale } from '../../i18n';
import { localeDate } from '../../lib/dateFormat';
import { localDateText, localDayBoundsOf, parseDateText } from '../../lib/days';
import { paintsInSoftware } from '../../lib/painting';
import { useAfterFirstFrame } from '../../lib/useAfterFirstFrame';
import { useOpenedQuery } from '../../lib/useOpenedQuery';
import type { Route } from '../../lib/routes';
import { navigate } from '../../lib/uiStore';
import { FollowUpInsight } from './FollowUpInsight';
import { HEATMAP_DAYS, mergeOffsetAnswers, windowOffsets, type HeatmapItem } from './heatmap';
import { InteractionHeatmap } from './InteractionHeatmap';
import { PeopleDeck } from './PeopleDeck';
import { QuickPersonEditDialog } from './QuickPersonEditDialog';
import { StreakBadge } from './StreakBadge';
import { useClientStreak } from './streak';
import { TodayActivity } from './TodayActivity';
import { EARLY_LOAD_FRESH_MS, TODAY_PEOPLE_QUERY } from './earlyLoads';
import { keepIfSame, sameDays, sameOverview, samePeople } from './unchanged';
import { useContactReminders } from '../../components/entities/useContactReminders';

export const TODAY_RELOAD_MS = 60_000;
const NO_PEOPLE: PersonListItem[] = [];
const NO_DAYS: HeatmapItem[] = [];

function go(route: Route, query = '') {
  navigate(route, `/${route}${query}`);
}

// Every pending reminder, not only today's and the overdue ones this page lists, is on the
// reminders page: the counter and "查看提醒" lead there.
function showReminders() {
  go('reminders');
}

// The heat map on the user's own calendar. A failure is the load's failure: the map then
// says so instead of counting 0 contacts.
async function loadHeatmap(): Promise<HeatmapItem[]> {
  const gamification = await import('../../api/gamification');
  try {
    const { offsets, byDate } = windowOffsets(localDateText(), HEATMAP_DAYS);
    const answers = await Promise.all(
      offsets.map(async (offset) => {
        const reply = await gamification.getHeatmap(HEATMAP_DAYS, undefined, offset);
        return [offset, reply.items ?? []] as const;
      }),
    );
    return mergeOffsetAnswers(byDate, new Map(answers));
  } finally {
    // Asked after the heat map: the back end answers one command at a time, and nothing
    // on the page waits for this one.
    void gamification.checkAchievements().catch(() => undefined);
  }
}

// The heat map on the user's calendar, under the command's own key head.
const calendarHeatmapQuery = () =>
  queryOptions({
    queryKey: ['heatmap', 'calendar', HEATMAP_DAYS, localDateText()],
    queryFn: loadHeatmap,
    structuralSharing: (previous: unknown, next: unknown) =>
      keepIfSame(previous as HeatmapItem[] | undefined, next as HeatmapItem[], sameDays),
  });

export default function TodayPage() {
  const { toast, showToast, showError, clearToast } = useToast();
  // Held in the query cache for the next visit, which draws them at once while they load
  // again: the overview of a large workspace is megabytes, and an unchanged one (the same
  // records) keeps the value on screen, so nothing below it draws again.
  const overviewLoad = useQuery({
    ...todayOverviewQuery(localDayBoundsOf()),
    staleTime: EARLY_LOAD_FRESH_MS,
    refetchInterval: TODAY_RELOAD_MS,
    structuralSharing: (previous: unknown, next: unknown) =>
      keepIfSame(previous as TodayOverview | undefined, next as TodayOverview, sameOverview),
  });
  const peopleLoad = useQuery({
    ...personsQuery(TODAY_PEOPLE_QUERY),
    staleTime: EARLY_LOAD_FRESH_MS,
    refetchInterval: TODAY_RELOAD_MS,
    structuralSharing: (previous: unknown, next: unknown) => {
      const held = previous as Paginated<PersonListItem> | undefined;
      const answer = next as Paginated<PersonListItem>;
      return held !== undefined && samePeople(held.items, answer.items) ? held : answer;
    },
  });
  // The heat map waits for the first overview, which the counters, the deck and the lists need.
  const overviewSettled = overviewLoad.data !== undefined || overviewLoad.error !== null;
  const heatmapLoad = useQuery({ ...calendarHeatmapQuery(), enabled: overviewSettled });
  const statusLoad = useQuery(workspaceStatusQuery());

  const overview = overviewLoad.data ?? null;
  const allPeople = peopleLoad.data?.items ?? NO_PEOPLE;
  const heatmapItems = heatmapLoad.data ?? NO_DAYS;
  // The deck waits for the persons list of the first load too: built from the overview
  // alone it would hold fewer cards for a moment, and its stored place, clamped to that
  // smaller deck, would be lost.
  const peopleSettled = peopleLoad.data !== undefined || peopleLoad.error !== null;
  const deckReady = overview !== null && peopleSettled;
  const error = overviewLoad.error ? errorText(overviewLoad.error, '总览数据加载失败，请稍后重试。') : null;
  const streak = useClientStreak(heatmapItems, statusLoad.data?.workspace_id ?? null);

  const [recordOpen, setRecordOpen] = useState(false);
  const [recordPersonId, setRecordPersonId] = useState<number | null>(null);
  const [recordDate, setRecordDate] = useState<Date | null>(null);
  const reminders = useContactReminders();
  const [editedInteraction, setEditedInteraction] = useState<Interaction | null>(null);
  const [quickEditPersonId, setQuickEditPersonId] = useState<number | null>(null);

  // Asks again for what the page shows (the retry button, the window shown again); a
  // load under way is joined, not restarted. The overview is asked for first: the back end
  // answers one call at a time in the order asked, and the overview, the largest answer,
  // is then read off the page's thread while the back end makes the persons list, instead
  // of after it, holding up the answers behind it.
  const refetchOverview = overviewLoad.refetch;
  const refetchPeople = peopleLoad.refetch;
  const refetchHeatmap = heatmapLoad.refetch;
  const loadMain = useCallback(() => {
    void refetchOverview({ cancelRefetch: false });
    void refetchPeople({ cancelRefetch: false });
  }, [refetchOverview, refetchPeople]);

  useEffect(() => {
    if (peopleLoad.error) console.warn('人物列表加载失败', peopleLoad.error);
  }, [peopleLoad.error]);

  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState !== 'visible') return;
      loadMain();
      void refetchHeatmap({ cancelRefetch: false });
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [loadMain, refetchHeatmap]);

  const openRecord = useCallback((personId: number | null, date: Date | null = null) => {
    setRecordPersonId(personId);
    setRecordDate(date);
    setRecordOpen(true);
  }, []);
  const recordWith = useCallback((personId: number) => openRecord(personId), [openRecord]);
  const closeRecord = () => {
    setRecordOpen(false);
    setRecordPersonId(null);
    setRecordDate(null);
  };
  const { succeeded, failed } = dialogOutcome(loadMain, showToast);

  const detail = useOpenedQuery(personProfileQuery);
  const detailProfile = detail.data;
  const showDetail = detail.show;
  const [drawer, setDrawer] = useState<{ kind: 'organization' | 'tag'; id: number; open: boolean } | null>(null);
  const openPerson = useCallback(
    async (personId: number | null | undefined) => {
      if (personId === null || personId === undefined) {
        showToast('该记录没有关联人物。', 'warning');
        return;
      }
      try {
        await showDetail(personId);
      } catch (failure) {
        showError(failure, '人物档案加载失败。');
      }
    },
    [showDetail, showError, showToast],
  );

  const act = useCallback(
    async (run: () => Promise<unknown>, message: string) => {
      try {
        await run();
        loadMain();
        showToast(message);
      } catch (failure) {
        showError(failure);
      }
    },
    [loadMain, showError, showToast],
  );
  const onComplete = useCallback(
    (reminder: Reminder) => void act(() => completeReminder(reminder.id), '已完成提醒'),
    [act],
  );
  const onSnooze = useCallback(
    (reminder: Reminder, days: 1 | 3) => {
      const due = toIsoOrNull(days === 1 ? tomorrowAtNine() : daysFromNowAtNine(3));
      if (due === null) return;
      void act(() => snoozeReminder(reminder.id, due), days === 1 ? '已延期到明天' : '已延期三天');
    },
    [act],
  );
  const onIgnore = useCallback(
    (reminder: Reminder) => void act(() => ignoreReminder(reminder.id), '已忽略提醒'),
    [act],
  );
  const openPersonById = useCallback((personId: number | null | undefined) => void openPerson(personId), [openPerson]);
  const openDay = useCallback((date: string) => go('interactions', `?date=${date}`), []);
  const recordOnDay = useCallback(
    (date: string) => {
      const parts = parseDateText(date);
      if (parts) openRecord(null, new Date(parts.year, parts.month - 1, parts.day, 12, 0, 0));
    },
    [openRecord],
  );
  const showAllStale = useCallback(() => go('persons', '?focus=stale'), []);

  const pendingReminders = useMemo(
    () => (overview ? [...overview.overdue_reminders, ...overview.today_reminders] : []),
    [overview],
  );
  const hardError = error !== null && overview === null;
  const emptyWorkspace =
    overview !== null &&
    overview.person_count === 0 &&
    overview.relationship_count === 0 &&
    overview.interaction_count === 0;
  const needsRelationships = overview !== null && overview.person_count > 0 && overview.relationship_count === 0;
  // Where painting is costly (the window painting in software), the counters come first: the
  // deck and the lists are drawn in the frame after the first one that shows the overview's
  // counts, instead of holding the counts back until all of them are painted. Elsewhere that
  // frame of their own cost more than it saved, and they come with the counts. The heat map,
  // the costliest part to lay out and paint (its twelve months are some four hundred cells),
  // is drawn in the frame after theirs, in a task of its own.
  const countsFirst = useState(paintsInSoftware)[0];
  const listsDrawnLater = useAfterFirstFrame(countsFirst && overview !== null);
  const listsDrawn = !countsFirst || listsDrawnLater;
  const heatmapDrawn = useAfterFirstFrame(listsDrawn);
  const locale = useUiLocale();
  const now = new Date();
  const todayText = `${localeDate(now, locale, { month: '2-digit', day: '2-digit' })} ${localeDate(now, locale, { weekday: 'short' })}`;

  const stats: { label: string; value: number | undefined; icon: typeof Users; onClick: () => void }[] = [
    { label: '人脉', value: overview?.person_count, icon: Users, onClick: () => go('persons') },
    {
      label: '组织机构',
      value: overview?.organization_count,
      icon: Building2,
      onClick: () => go('persons', '?manage=organizations'),
    },
    { label: '标签', value: overview?.tag_count, icon: Tags, onClick: () => go('persons', '?manage=tags') },
    { label: '提醒', value: overview?.pending_reminder_count, icon: BellRing, onClick: showReminders },
  ];
  const refreshDetail = async () => {
    try {
      await detail.reload();
    } catch (failure) {
      showError(failure, '人物档案加载失败。');
    }
    loadMain();
  };
  const quickEditName =
    ((detailProfile?.person.name as string | undefined) ||
      allPeople.find((person) => person.id === quickEditPersonId)?.name) ??
    '人物';

  return (
    <div
      className="today-page today-surface"
      data-loading={overviewLoad.isFetching || peopleLoad.isFetching || heatmapLoad.isFetching ? 'true' : 'false'}
    >
      <Toast toast={toast} onClose={clearToast} />
      <header className="today-header">
        <div>
          <div className="flex items-center gap-3">
            <h1 className="today-title">今日</h1>
            {streak.current > 0 ? <StreakBadge currentStreak={streak.current} longestStreak={streak.longest} /> : null}
          </div>
          <p className="today-date">{todayText}</p>
        </div>
        <div className="flex items-center gap-2">
          <button type="button" className="today-primary-button" onClick={() => openRecord(null)}>
            <MessageSquarePlus className="h-4 w-4" aria-hidden />
            记录联系
          </button>
          <button type="button" className="today-secondary-button" onClick={reminders.openNew}>
            <CalendarPlus className="h-4 w-4" aria-hidden />
            新建备忘
          </button>
        </div>
      </header>

      <section className="today-stats" aria-label="今日总览">
        {stats.map(({ label, value, icon: Icon, onClick }) => (
          <button key={label} type="button" className="today-stat text-left" onClick={onClick}>
            <span className="today-stat-icon">
              <Icon className="h-4 w-4 text-moss-600" aria-hidden />
            </span>
            <span className="min-w-0">
              <span className="today-stat-label block">{label}</span>
              <span className="today-stat-value block" data-stat={label}>
                {value ?? '—'}
              </span>
            </span>
          </button>
        ))}
      </section>

      {error !== null && overview !== null ? <ErrorBanner>{error}</ErrorBanner> : null}

      {hardError ? (
        <div role="alert" className="today-error">
          <p>{error}</p>
          <button type="button" className="today-secondary-button mt-4" onClick={loadMain}>
            <RefreshCw className="h-4 w-4" aria-hidden />
            重新加载
          </button>
        </div>
      ) : emptyWorkspace ? (
        <div className="today-empty">
          <h2 className="text-lg font-bold text-ink-950">欢迎使用暖邻</h2>
          <p className="mt-2 text-sm">先添加几个你在意的人，暖邻会帮你整理人物、关系、标签和提醒。</p>
          <button type="button" className="today-primary-button mt-4" onClick={() => go('persons')}>
            <UserPlus className="h-4 w-4" aria-hidden />
            添加人物
          </button>
        </div>
      ) : (
        <div className="today-content-grid">
          <div className="grid min-w-0 content-start gap-3.5">
            <PeopleDeck
              overview={deckReady && listsDrawn ? overview : null}
              allPeople={allPeople}
              isLoading={!deckReady || !listsDrawn}
              onRecordInteraction={recordWith}
              onOpenPerson={openPersonById}
            />
            {needsRelationships ? (
              <div className="today-education">
                <p className="text-sm">你已经添加了人物。下一步可以为人物建立关系，让图谱真正生长。</p>
                <button type="button" className="today-secondary-button mt-3" onClick={() => go('graph')}>
                  <GitBranch className="h-4 w-4" aria-hidden />
                  打开脉络
                </button>
              </div>
            ) : null}
            {overview && listsDrawn ? (
              <TodayActivity
                overview={overview}
                onComplete={onComplete}
                onSnooze={onSnooze}
                onIgnore={onIgnore}
                onOpenPerson={openPersonById}
                onEditInteraction={setEditedInteraction}
                onFollowUp={reminders.setFollowUpFor}
              />
            ) : null}
          </div>
          <aside className="today-side-rail">
            <FollowUpInsight
              people={allPeople}
              reminders={pendingReminders}
              onOpenPerson={openPersonById}
              onRecord={recordWith}
              onShowAll={showAllStale}
              onShowReminders={showReminders}
            />
          </aside>
        </div>
      )}

      {overview !== null && !emptyWorkspace ? (
        <section className="today-heatmap-panel border border-paper-200" aria-label="互动热力图">
          {heatmapDrawn ? (
            <InteractionHeatmap
              data={heatmapItems}
              state={heatmapLoad.data !== undefined ? 'ready' : heatmapLoad.error !== null ? 'failed' : 'loading'}
              onDayClick={openDay}
              onDayRecord={recordOnDay}
            />
          ) : null}
        </section>
      ) : null}

      <InteractionDialog
        open={recordOpen}
        initialPersonIds={recordPersonId !== null ? [recordPersonId] : undefined}
        initialDate={recordDate}
        onClose={closeRecord}
        onSuccess={succeeded(closeRecord)}
        onError={failed}
      />
      <InteractionDialog
        open={editedInteraction !== null}
        interaction={editedInteraction}
        onClose={() => setEditedInteraction(null)}
        onSuccess={succeeded(() => setEditedInteraction(null))}
        onError={failed}
      />
      <ContactReminderDialogs
        {...reminders.dialogs}
        hintPrefix="联系："
        withProject={false}
        succeeded={succeeded}
        failed={failed}
      />
      {detailProfile ? (
        <PersonDetailDialog
          profile={detailProfile}
          open={detail.open}
          onClose={detail.close}
          onEdit={() => {
            const id = detailProfile?.person.id;
            if (typeof id === 'number') setQuickEditPersonId(id);
          }}
          onRefresh={refreshDetail}
          onOpenOrganization={() => go('persons', '?manage=organizations')}
          onOpenTag={() => go('tags')}
        />
      ) : null}
      {drawer?.kind === 'organization' ? (
        <OrganizationDrawer
          organizationId={drawer.id}
          open={drawer.open}
          onClose={() => setDrawer({ ...drawer, open: false })}
        />
      ) : null}
      {drawer?.kind === 'tag' ? (
        <TagDrawer tagId={drawer.id} open={drawer.open} onClose={() => setDrawer({ ...drawer, open: false })} />
      ) : null}
      <QuickPersonEditDialog
        personId={quickEditPersonId}
        personName={quickEditName}
        onClose={() => setQuickEditPersonId(null)}
        onSaved={() => {
          setQuickEditPersonId(null);
          void refreshDetail();
        }}
      />
    </div>
  );
}
