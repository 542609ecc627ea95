// Services of the desktop shell itself that views use besides commands: the native
// window's title, the running version, opening addresses, back-end event subscription.
import { currentBridge, listen, type EventHandler, type UnlistenFn } from './bridge';
import { invokeCommand } from './client';
import type { FoundUpdate } from './commands';

export async function setWindowTitle(title: string): Promise<void> {
  await invokeCommand('plugin:window|set_title', { label: 'main', value: title });
}

export function getAppVersion(): Promise<string> {
  return invokeCommand('plugin:app|version');
}

// Opens an address with the default application, or with the named one.
export async function openExternalUrl(url: string, app?: string): Promise<void> {
  await invokeCommand('plugin:opener|open_url', app === undefined ? { url } : { url, with: app });
}

// Resolves once the subscription is active, with the function that ends it.
export function subscribeEvent(name: string, handler: EventHandler): Promise<UnlistenFn> {
  return listen(name, handler);
}

// Addresses the page may send outside: web pages, mail and telephone.
const OUTSIDE_ADDRESS = /^(https?:\/\/|mailto:|tel:)/i;

// Opens an outside address. In the window the shell's scoped opener does it; a browser tab
// has no shell opener, so the browser opens it in a new tab, cut off from this page.
// Rejects when the address is of another kind or the shell refuses it.
export async function openOutsideAddress(url: string): Promise<void> {
  if (!OUTSIDE_ADDRESS.test(url)) throw new Error('这个地址不能打开。');
  if (currentBridge()?.kind === 'http') {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  await openExternalUrl(url);
}

// ---- The self-updater and the restart (the shell's updater and process plug-ins) ----

// A download's progress as the shell reports it.
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

export const UPDATER_DOWNLOAD_EVENT = 'updater-download';

// Rejects when no answer came within `timeoutMs`.
function withTimeout<T>(promise: Promise<T>, timeoutMs: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = window.setTimeout(() => reject(new Error(`${what}超时。`)), timeoutMs);
    promise.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        window.clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

export async function checkForUpdate(timeoutMs: number): Promise<FoundUpdate | null> {
  const found = await withTimeout(invokeCommand('plugin:updater|check', { timeout: timeoutMs }), timeoutMs, '检查更新');
  return found ?? null;
}

let channelCount = 0;

// Downloads the update's package and has its signature checked, reporting progress.
export async function downloadUpdate(
  rid: number,
  onEvent: (event: DownloadEvent) => void,
  timeoutMs: number,
): Promise<void> {
  channelCount += 1;
  const channel = `download-${Date.now()}-${channelCount}`;
  const unlisten = await listen(UPDATER_DOWNLOAD_EVENT, (payload) => {
    const message = payload as { channel?: string } & DownloadEvent;
    if (message?.channel === channel) onEvent({ event: message.event, data: message.data } as DownloadEvent);
  });
  try {
    await withTimeout(
      invokeCommand('plugin:updater|download', { rid, onEvent: channel, timeout: timeoutMs }),
      timeoutMs,
      '下载更新',
    );
  } finally {
    unlisten();
  }
}

export async function installUpdate(rid: number): Promise<void> {
  await invokeCommand('plugin:updater|install', { rid });
}

// Releases the handle of a found update (and the shell's files of it).
export async function closeUpdate(rid: number): Promise<void> {
  await invokeCommand('plugin:resources|close', { rid });
}

export async function relaunch(): Promise<void> {
  await invokeCommand('plugin:process|restart');
}
