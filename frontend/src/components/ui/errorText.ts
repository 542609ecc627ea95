// The text shown for a failure. Only an error object's own message is shown; anything
// that would put raw JSON or a stack trace in front of the user becomes the fallback.
export const DEFAULT_FAILURE_TEXT = '操作失败，请稍后重试。';

export function errorText(error: unknown, fallback: string = DEFAULT_FAILURE_TEXT): string {
  if (!(error instanceof Error)) return fallback;
  const message = (error.message ?? '').trim();
  if (message === '' || message.startsWith('{') || message.startsWith('[') || message.includes('Traceback'))
    return fallback;
  return message;
}

// A failure value of any shape as an error object: the raw invoke rejects with the back
// end's plain object {code, message, ...} or with the shell's text, and both carry a
// message meant for the user.
export function asError(failure: unknown): unknown {
  if (failure instanceof Error) return failure;
  if (typeof failure === 'string') return new Error(failure);
  if (
    failure !== null &&
    typeof failure === 'object' &&
    typeof (failure as { message?: unknown }).message === 'string'
  ) {
    return new Error((failure as { message: string }).message);
  }
  return failure;
}
