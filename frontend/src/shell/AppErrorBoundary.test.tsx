import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AppErrorBoundary } from './AppErrorBoundary';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Broken(): never {
  throw new Error('页面坏了');
}

describe('AppErrorBoundary', () => {
  it('replaces a failing page by its card, and a new route starts afresh', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    // React reports the caught failure as an uncaught one in development; keep it quiet.
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener('error', quiet);
    const onReturnToday = vi.fn();
    const { rerender } = render(
      <AppErrorBoundary resetKey="persons" onReturnToday={onReturnToday}>
        <Broken />
      </AppErrorBoundary>,
    );
    expect(screen.getByText('页面加载失败')).toBeTruthy();
    expect(screen.getByText('页面坏了')).toBeTruthy();
    expect(logged.mock.calls.some((call) => call[0] === '[AppErrorBoundary]')).toBe(true);
    fireEvent.click(screen.getByText('返回总览'));
    expect(onReturnToday).toHaveBeenCalled();
    rerender(
      <AppErrorBoundary resetKey="today" onReturnToday={onReturnToday}>
        <p>今日</p>
      </AppErrorBoundary>,
    );
    expect(screen.getByText('今日')).toBeTruthy();
    window.removeEventListener('error', quiet);
  });
});
