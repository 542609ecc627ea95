// The state behind a page's two reminder dialogs (ContactReminderDialogs): whether the new
// reminder is open, and the contact a follow-up is being written for. `dialogs` is what
// the dialogs take.
import { useState } from 'react';
import type { Interaction } from '../../api/records';

export function useContactReminders() {
  const [newOpen, setNewOpen] = useState(false);
  const [followUpFor, setFollowUpFor] = useState<Interaction | null>(null);
  return {
    openNew: () => setNewOpen(true),
    setFollowUpFor,
    dialogs: { newOpen, closeNew: () => setNewOpen(false), followUpFor, closeFollowUp: () => setFollowUpFor(null) },
  };
}
