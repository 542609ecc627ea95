// The question a dialog asks before it throws away what the user typed.
import { confirmAction } from './confirm';

// Resolves true when the dialog may close: nothing was changed, or the user agreed.
export async function confirmDiscard(dirty: boolean, message: string): Promise<boolean> {
  if (!dirty) return true;
  return confirmAction({ message, confirmLabel: '关闭' });
}
