// "往来": the log of contacts, 30 at a time, filtered by text, person, type and one local
// day, with the pending reminders, the persons met most and the mix of contact types.
import { Loader2 } from 'lucide-react';
import { ContactReminderDialogs } from '../../components/entities/ContactReminderDialogs';
import { InteractionDialog } from '../../components/entities/InteractionDialog';
import { ErrorBanner } from '../../components/ui/ErrorBanner';
import { Toast } from '../../components/ui/Toast';
import { useAfterFirstFrame } from '../../lib/useAfterFirstFrame';
import { InteractionsOverview } from './InteractionsOverview';
import { InteractionsTimeline } from './InteractionsTimeline';
import { InteractionsToolbar } from './InteractionsToolbar';
import { useInteractionsPage } from './useInteractionsPage';

export default function InteractionsPage() {
  const page = useInteractionsPage();
  const { toast, clearToast, list, loadError, firstLoad, dialogOpen, editing, closeInteraction } = page;
  const { reminders, succeeded, failed } = page;
  // The column beside the log (pending reminders, persons met most, the mix of types) is
  // drawn in the task after the page's first frame: entered with its answers held, the log
  // shows without waiting for it.
  const sideDrawn = useAfterFirstFrame();
  return (
    <div className="interactions-page grid gap-5" data-loading={list.loading ? 'true' : 'false'}>
      <Toast toast={toast} onClose={clearToast} />
      <InteractionsToolbar page={page} />

      {loadError ? <ErrorBanner>{loadError}</ErrorBanner> : null}

      {firstLoad ? (
        <div className="flex items-center justify-center gap-2 py-16 text-sm text-ink-500" role="status">
          <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
          加载中
        </div>
      ) : (
        <div className="grid gap-6 xl:grid-cols-[minmax(0,1fr)_300px]">
          <InteractionsTimeline page={page} />

          {sideDrawn ? <InteractionsOverview page={page} /> : <div />}
        </div>
      )}

      <InteractionDialog
        open={dialogOpen}
        interaction={editing}
        onClose={closeInteraction}
        onSuccess={succeeded(closeInteraction)}
        onError={failed}
      />
      <ContactReminderDialogs
        {...reminders.dialogs}
        hintPrefix="提醒："
        withProject
        succeeded={succeeded}
        failed={failed}
      />
    </div>
  );
}
