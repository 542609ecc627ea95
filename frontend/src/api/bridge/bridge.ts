// The page's view of the desktop shell: one bridge object on the window carries commands
// to the back end and the back end's events to the page. Browser mode installs an HTTP
// bridge (./http); a native web view injects its own before the page's scripts run.

export type UnlistenFn = () => void;
export type EventHandler = (payload: unknown) => void;

export interface ShellBridge {
  // 'http': a browser tab served over the loopback bridge; 'native': a web view.
  readonly kind: 'http' | 'native';
  // Resolves with the command's value; rejects with its error value exactly as sent.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves once the subscription is active, with the function that ends it.
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
  // The address at which the page opens one of the program's files ("/api/..."); a bridge
  // without it serves them at the path itself.
  fileUrl?(path: string): Promise<string>;
  // The window's bridge: hands the reader of its large answers, which wait at an address of
  // the page's scheme, to the page; without one it reads them on the page's thread.
  readAnswersWith?(reader: AnswerReader): void;
}

// Reads the large answer to `command` waiting at `address` into its outcome.
export type AnswerReader = (
  address: string,
  command: string,
  args: Record<string, unknown>,
) => Promise<{ ok: true; value: unknown } | { ok: false; error: unknown }>;

declare global {
  interface Window {
    __KITHWARD_SHELL__?: ShellBridge;
  }
}

export function currentBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__KITHWARD_SHELL__;
}
