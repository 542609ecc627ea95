// Test helper for the shell's screens: after each test, nothing of it stays (the page,
// the fake bridge, spies, stored settings) and the page speaks Chinese again.
import { afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/react';
import i18n from '../i18n';
import { removeFakeBridge } from '../api/testBridge';

export function resetShellAfterEach(): void {
  afterEach(async () => {
    cleanup();
    removeFakeBridge();
    vi.restoreAllMocks();
    window.localStorage.clear();
    await i18n.changeLanguage('zh-CN');
  });
}
