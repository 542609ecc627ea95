// The frame of the page: asks the back end whether a workspace is open, then shows the
// splash, the workspace setup or the layout with its routes, shortcuts and app-wide
// dialogs.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useQueryClient, type Query, type QueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { isDesktopShell, setWindowTitle, type WorkspaceStatus } from '../api';
import { subscribeBackendEvents } from '../api/events';
import { workspaceStatusQuery } from '../api/queries';
import type { Interaction } from '../api/records';
import { InteractionDialog } from '../components/entities/InteractionDialog';
import { ReminderDialog } from '../components/entities/ReminderDialog';
import { Toast, usePageToasts, useToast } from '../components/ui/Toast';
import { productName, uiLocale, type Language } from '../i18n';
import { prepareDateFormats } from '../lib/dateFormat';
import { AppErrorBoundary } from './AppErrorBoundary';
import { AppShell } from './AppShell';
import { fetchPageCode, PAGES, startEntryLoads, startFirstLoads } from './pages';
import { RouteView } from './RouteView';
import { routeFromAddress, type Route } from '../lib/routes';
import { SIDEBAR_ENTRIES } from './sidebarEntries';
import type { SearchOption } from './globalSearch';
import { SettingsDialog } from './SettingsDialog';
import { isTypingTarget, keyString, SHORTCUTS } from './shortcuts';
import { ShortcutHint } from './ShortcutHint';
import { SplashScreen } from './SplashScreen';
import { applyAddress, navigate, useUiStore } from '../lib/uiStore';
import { OnboardingOverlay } from './workspace/OnboardingOverlay';
import { useOnboarding } from './workspace/onboarding';
import { WorkspaceSetup } from './workspace/WorkspaceSetup';

// The drawers that the top bar's search opens, loaded when first wanted.
const OrganizationDrawer = lazy(() =>
  import('../components/entities/OrganizationDrawer').then((module) => ({ default: module.OrganizationDrawer })),
);
const TagDrawer = lazy(() =>
  import('../components/entities/TagDrawer').then((module) => ({ default: module.TagDrawer })),
);

// The loads asked for beside the status (main.tsx) found no workspace: their failures are
// not kept, nor asked for again, while the setup screen shows.
function forgetFirstLoads(client: QueryClient) {
  const others = { predicate: (query: Query) => query.queryKey[0] !== workspaceStatusQuery().queryKey[0] };
  void client.cancelQueries(others);
  client.removeQueries(others);
}

export const STATUS_FAILURE_TEXT = '无法读取数据仓库状态。';
export const OPEN_SETTINGS_EVENT = 'kithward:open-settings';

export function AppRoot() {
  const queryClient = useQueryClient();
  const { i18n } = useTranslation();
  const activeRoute = useUiStore((state) => state.activeRoute);
  const searchQuery = useUiStore((state) => state.searchQuery);
  const setSearchQuery = useUiStore((state) => state.setSearchQuery);
  const [status, setStatus] = useState<WorkspaceStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // While an update step runs the settings stay open, whichever way closing is asked for.
  const settingsBusy = useRef(false);
  const [interactionOpen, setInteractionOpen] = useState(false);
  // The contact record chosen in the top bar's search, open in its dialog; null for a new one.
  const [openedInteraction, setOpenedInteraction] = useState<Interaction | null>(null);
  // The organization or tag chosen in the top bar's search, open in its drawer.
  const [openedDrawer, setOpenedDrawer] = useState<{ kind: 'organization' | 'tag'; id: number } | null>(null);
  const [reminderOpen, setReminderOpen] = useState(false);
  const { toast, showToast, clearToast } = useToast();
  usePageToasts(showToast);
  const onboarding = useOnboarding();

  useEffect(() => subscribeBackendEvents(queryClient), [queryClient]);

  // The first read takes the answer asked for as the script started (main.tsx), in flight or
  // come; a retry asks again.
  const loadStatus = useCallback(
    (fresh: boolean) => {
      setStatusError(null);
      setStatus(null);
      // The route the window opens on: its code arrives, and with a workspace open its first
      // loads are asked for, while the status is still on its way or the layout mounts.
      const { route } = routeFromAddress(window.location.pathname, window.location.search);
      queryClient.fetchQuery({ ...workspaceStatusQuery(), staleTime: fresh ? 0 : Infinity }).then(
        (next) => {
          if (next.available) startFirstLoads(route, queryClient);
          else forgetFirstLoads(queryClient);
          setStatus(next);
        },
        (failure: unknown) => {
          forgetFirstLoads(queryClient);
          setStatusError(failure instanceof Error ? failure.message : STATUS_FAILURE_TEXT);
        },
      );
      fetchPageCode(route);
      prepareDateFormats(uiLocale());
    },
    [queryClient],
  );
  useEffect(() => loadStatus(false), [loadStatus]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isTypingTarget(event.target)) return;
      const action = SHORTCUTS[keyString(event)];
      if (!action) return;
      event.preventDefault();
      switch (action.kind) {
        case 'new-person':
          navigate('persons', '/persons?new=true');
          break;
        case 'record-interaction':
          setOpenedInteraction(null);
          setInteractionOpen(true);
          break;
        case 'new-reminder':
          setReminderOpen(true);
          break;
        case 'focus-search': {
          const target =
            document.querySelector<HTMLElement>('[data-global-search]') ??
            document.querySelector<HTMLElement>('[data-graph-search]');
          target?.focus();
          break;
        }
        case 'close-dialogs':
          if (!settingsBusy.current) setSettingsOpen(false);
          setInteractionOpen(false);
          setReminderOpen(false);
          break;
        case 'navigate':
          navigate(SIDEBAR_ENTRIES[action.index].route);
          break;
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const language: Language = i18n.language === 'en' ? 'en' : 'zh-CN';
  useEffect(() => {
    if (!isDesktopShell()) return;
    setWindowTitle(productName(language)).catch(() => {});
  }, [language]);

  useEffect(() => {
    const open = () => setSettingsOpen(true);
    window.addEventListener(OPEN_SETTINGS_EVENT, open);
    return () => window.removeEventListener(OPEN_SETTINGS_EVENT, open);
  }, []);

  useEffect(() => {
    applyAddress();
    const onPopState = () => applyAddress();
    window.addEventListener('popstate', onPopState);
    return () => window.removeEventListener('popstate', onPopState);
  }, []);

  // With a workspace open, a route entered asks for its answers as the store changes,
  // before its page renders.
  const workspaceOpen = status?.available === true;
  useEffect(() => {
    if (!workspaceOpen) return undefined;
    return useUiStore.subscribe((state, previous) => {
      if (state.activeRoute !== previous.activeRoute) startEntryLoads(state.activeRoute);
    });
  }, [workspaceOpen]);

  const onComplete = (next: WorkspaceStatus) => {
    // Nothing read from the previous workspace may stay on screen.
    queryClient.clear();
    queryClient.setQueryData(workspaceStatusQuery().queryKey, next);
    setStatus(next);
    setStatusError(null);
    window.history.replaceState(null, '', '/today');
    useUiStore.getState().setActiveRoute('today');
  };

  if (status === null && statusError === null) return <SplashScreen />;
  if (status === null || !status.available) {
    return (
      <WorkspaceSetup
        unavailablePath={status?.configured ? status.path : null}
        connectionError={statusError}
        onRetry={() => loadStatus(true)}
        onComplete={onComplete}
      />
    );
  }

  const returnToday = () => navigate('today');
  const quickRecord = () => {
    setOpenedInteraction(null);
    setInteractionOpen(true);
  };
  const openSearchResult = (option: SearchOption) => {
    switch (option.kind) {
      case 'person':
        navigate('persons', `/persons?person=${option.id}`);
        break;
      case 'organization':
      case 'tag':
        setOpenedDrawer({ kind: option.kind, id: option.id });
        break;
      case 'interaction':
        setOpenedInteraction(option.interaction);
        setInteractionOpen(true);
        break;
    }
  };
  const closeDrawer = () => setOpenedDrawer(null);
  return (
    <AppShell
      activeRoute={activeRoute}
      onNavigate={(route: Route) => navigate(route)}
      searchQuery={searchQuery}
      onSearchChange={setSearchQuery}
      onOpenSearchResult={openSearchResult}
      onOpenSettings={() => setSettingsOpen(true)}
      onQuickRecord={quickRecord}
    >
      <Toast toast={toast} onClose={clearToast} />
      <ShortcutHint waiting={!onboarding.done} />
      <AppErrorBoundary resetKey={activeRoute} onReturnToday={returnToday}>
        <RouteView activeRoute={activeRoute} pages={PAGES} />
      </AppErrorBoundary>
      <SettingsDialog
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        onBusyChange={(busy) => {
          settingsBusy.current = busy;
        }}
      />
      <InteractionDialog
        open={interactionOpen}
        interaction={openedInteraction}
        onClose={() => setInteractionOpen(false)}
        onSuccess={(_record, message, tone) => {
          setInteractionOpen(false);
          showToast(message, tone);
        }}
        onError={(message) => showToast(message, 'error')}
      />
      <ReminderDialog
        open={reminderOpen}
        onClose={() => setReminderOpen(false)}
        onSuccess={(_record, message) => {
          setReminderOpen(false);
          showToast(message, 'success');
        }}
        onError={(message) => showToast(message, 'error')}
      />
      {openedDrawer ? (
        <Suspense fallback={null}>
          {openedDrawer.kind === 'organization' ? (
            <OrganizationDrawer organizationId={openedDrawer.id} open onClose={closeDrawer} />
          ) : (
            <TagDrawer tagId={openedDrawer.id} open onClose={closeDrawer} />
          )}
        </Suspense>
      ) : null}
      <OnboardingOverlay onboarding={onboarding} onNavigate={(route) => navigate(route)} />
    </AppShell>
  );
}
