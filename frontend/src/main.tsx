// First: the bridge and its worker start before the rest of the page's code is evaluated.
import './api/bridge/install';
import React from 'react';
import ReactDOM from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import './i18n';
import { DomTranslator } from './i18n/DomTranslator';
import { AppRoot } from './shell/AppRoot';
import { startOpening } from './shell/pages';
import { routeFromAddress } from './lib/routes';
import { queryClient, workspaceStatusQuery } from './api/queries';
import './styles/index.css';
import './styles/today.css';
import { applyTheme, readStoredTheme } from './styles/theme';

// The back end is asked first thing whether a workspace is open: in the window the answer waits
// behind the workspace's reopening, and the page's first render need not wait before asking.
// The frame takes the answer from the query cache, where it lands under the status's key.
// The route the window opens on is asked for right behind it (pages.tsx).
void queryClient.prefetchQuery(workspaceStatusQuery());
startOpening(routeFromAddress(window.location.pathname, window.location.search).route);
// The splash and the setup screen already show the theme the user chose; the layout
// applies (and stores) it again when it mounts.
applyTheme(readStoredTheme(), false);

ReactDOM.createRoot(document.getElementById('root') as HTMLElement).render(
  <React.StrictMode>
    <DomTranslator />
    <QueryClientProvider client={queryClient}>
      <AppRoot />
    </QueryClientProvider>
  </React.StrictMode>,
);
