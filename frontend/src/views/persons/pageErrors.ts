// The persons page's text for a failure: a non-empty text as it is, else an error's
// message, else the general fallback.
import { DEFAULT_FAILURE_TEXT } from '../../components/ui/errorText';

export function pageErrorText(failure: unknown): string {
  if (typeof failure === 'string' && failure.trim() !== '') return failure.trim();
  if (failure instanceof Error && failure.message.trim() !== '') return failure.message;
  return DEFAULT_FAILURE_TEXT;
}
