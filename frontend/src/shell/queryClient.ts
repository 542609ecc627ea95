// The page's one query client. No view registers queries in it yet; the back end's
// events invalidate its entries, and switching workspaces clears it.
import { QueryClient } from '@tanstack/react-query';

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { staleTime: 30_000, gcTime: 300_000, retry: 1, refetchOnWindowFocus: false },
  },
});
