// Test helper: renders with a query client of its own, as the page mounts its views.
import type { ReactElement, ReactNode } from 'react';
import { notifyManager, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderOptions } from '@testing-library/react';
import { newQueryClient } from './queries';

// Answers reach the views at once, also under a test's fake timers.
notifyManager.setScheduler(queueMicrotask);

export function renderWithQueries(ui: ReactElement, options: Omit<RenderOptions, 'wrapper'> = {}) {
  const client = newQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { client, ...render(ui, { ...options, wrapper }) };
}
