// Services of the desktop shell itself that views use besides commands: the native
// window's title, the running version, opening addresses, back-end event subscription.
import { listen, type EventHandler, type UnlistenFn } from './bridge';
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
