// Services of the desktop shell itself that views use besides commands: the native
// window's title, the running version, opening addresses, back-end event subscription.
import { currentBridge, listen, type EventHandler, type UnlistenFn } from './bridge';
import { invokeCommand } from './client';

export function setWindowTitle(title: string): Promise<void> {
  return invokeCommand<void>('plugin:window|set_title', { label: 'main', value: title });
}

export function getAppVersion(): Promise<string> {
  return invokeCommand<string>('plugin:app|version');
}

// Opens an address with the default application, or with the named one.
export function openExternalUrl(url: string, app?: string): Promise<void> {
  return invokeCommand<void>('plugin:opener|open_url', app === undefined ? { url } : { url, with: app });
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
