// The page's only road to the shell: commands, events and the folder dialog.
import { currentBridge, type EventHandler, type UnlistenFn } from './bridge';

export type { AnswerReader, EventHandler, ShellBridge, UnlistenFn } from './bridge';
export { currentBridge } from './bridge';
export { installHttpBridge, STREAM_REOPENED } from './http';
export { installNativeAnswerReader } from './nativeAnswers';

export const SHELL_UNAVAILABLE = 'SHELL_UNAVAILABLE';

// True when the page runs inside the desktop shell (a web view, or a tab opened from the
// address the program printed).
export function isDesktopShell(): boolean {
  return currentBridge() !== undefined;
}

function unavailable(): Error {
  return new Error(`${SHELL_UNAVAILABLE}: 应用需要在暖邻桌面环境中运行。`);
}

// Calls a command of the back end, or a shell command ("plugin:app|version"). Resolves with
// its value; rejects with the error value exactly as received: a command error object
// {code, message, retryable, context?}, or a text for the shell's own refusals.
export async function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = currentBridge();
  if (!bridge) throw unavailable();
  return bridge.invoke(name, args);
}

// Subscribes to a back-end event ("workspace-changed", "domain-invalidated", ...). Resolves
// once the subscription is active, with the function that ends it.
export async function listen(name: string, handler: EventHandler): Promise<UnlistenFn> {
  const bridge = currentBridge();
  if (!bridge) throw unavailable();
  return bridge.listen(name, handler);
}

// Asks for one folder. In a browser tab there is no native dialog: the page asks for the
// path with window.prompt; cancelling (or an empty answer) gives null.
export async function pickFolder(title: string): Promise<string | null> {
  const bridge = currentBridge();
  if (!bridge) throw unavailable();
  if (bridge.kind === 'http') {
    const answer = window.prompt(title);
    if (answer === null) return null;
    const path = answer.trim();
    return path.length > 0 ? path : null;
  }
  const chosen = await bridge.invoke('plugin:dialog|open', {
    options: { directory: true, multiple: false, title },
  });
  return typeof chosen === 'string' ? chosen : null;
}

// Whether the shell offers a native open dialog for files (the window); a browser tab has
// none, and the page offers a file input instead.
export function hasFileDialog(): boolean {
  const bridge = currentBridge();
  return bridge !== undefined && bridge.kind !== 'http';
}

// Asks for one file in the window's open dialog: its path, or null when cancelled.
export async function pickFile(title: string): Promise<string | null> {
  const bridge = currentBridge();
  if (!bridge || bridge.kind === 'http') throw unavailable();
  const chosen = await bridge.invoke('plugin:dialog|open', {
    options: { directory: false, multiple: false, title },
  });
  return typeof chosen === 'string' ? chosen : null;
}
