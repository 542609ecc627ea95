// The dialogs a page of contacts shares: what it does when one of its contact or reminder
// dialogs is done (the dialog closes, the page loads again, the toast says what happened,
// a failure shows as an error), and its two reminder dialogs: a new reminder, and one that
// follows a contact with the contact's person, organization and (where asked) matter filled
// in.
import type { Interaction } from '../../api/records';
import { ReminderDialog } from './ReminderDialog';
import type { ToastTone } from '../ui/Toast';

export type DialogSucceeded = (close: () => void) => (record: unknown, message: string, tone?: ToastTone) => void;

export function dialogOutcome(reload: () => void, showToast: (message: string, tone?: ToastTone) => void) {
  const succeeded: DialogSucceeded = (close) => (_record, message, tone) => {
    close();
    reload();
    showToast(message, tone);
  };
  const failed = (message: string) => showToast(message, 'error');
  return { succeeded, failed };
}

export function ContactReminderDialogs({
  newOpen,
  closeNew,
  followUpFor,
  closeFollowUp,
  hintPrefix,
  withProject,
  succeeded,
  failed,
}: {
  newOpen: boolean;
  closeNew: () => void;
  followUpFor: Interaction | null;
  closeFollowUp: () => void;
  // The follow-up's title hint is this and the contact's title.
  hintPrefix: string;
  withProject: boolean;
  succeeded: DialogSucceeded;
  failed: (message: string) => void;
}) {
  return (
    <>
      <ReminderDialog open={newOpen} onClose={closeNew} onSuccess={succeeded(closeNew)} onError={failed} />
      <ReminderDialog
        open={followUpFor !== null}
        initialInteractionId={followUpFor?.id}
        initialPersonId={followUpFor?.persons[0]?.id}
        initialOrganizationId={followUpFor?.organizations[0]?.id}
        initialProjectId={withProject ? followUpFor?.projects[0]?.id : undefined}
        titleHint={followUpFor ? `${hintPrefix}${followUpFor.title}` : undefined}
        onClose={closeFollowUp}
        onSuccess={succeeded(closeFollowUp)}
        onError={failed}
      />
    </>
  );
}
