// Test helper: a fake shell bridge on the window whose invoke a test scripts.
import { vi } from 'vitest';
import type { ShellBridge } from './bridge';

export function installFakeBridge(
  invoke: ShellBridge['invoke'] = async () => null,
  kind: ShellBridge['kind'] = 'native',
) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const bridge = {
    kind,
    invoke: vi.fn(invoke),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }),
  };
  window.__KITHWARD_SHELL__ = bridge;
  return { bridge, emit: (event: string, payload: unknown) => handlers.get(event)?.(payload), handlers };
}

export function removeFakeBridge() {
  delete window.__KITHWARD_SHELL__;
}
