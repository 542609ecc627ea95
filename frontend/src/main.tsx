import React from 'react';
import ReactDOM from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { installHttpBridge } from './shell';
import { WorkspaceScreen } from './workspace/WorkspaceScreen';
import './index.css';

installHttpBridge();

const queryClient = new QueryClient({
  defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } },
});

ReactDOM.createRoot(document.getElementById('root') as HTMLElement).render(
  <React.StrictMode>
    <QueryClientProvider client={queryClient}>
      <WorkspaceScreen />
    </QueryClientProvider>
  </React.StrictMode>,
);
