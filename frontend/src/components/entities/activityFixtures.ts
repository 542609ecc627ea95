// Test fixture shared by the activity rules' and dialogs' tests.
import type { ReminderPayload } from '../../api/records.generated';

// The follow-up reminder of a contact with 王五 (person 3) saved as contact 11, due at `due`.
export function wangWuFollowUp(due: string, over: Partial<ReminderPayload> = {}): ReminderPayload {
  return {
    title: '联系：王五',
    reminder_type: '联系提醒',
    due_at: due,
    person_id: 3,
    organization_id: null,
    project_id: null,
    interaction_id: 11,
    status: 'pending',
    notes: null,
    ...over,
  };
}
