// A view's result banner: one toast at a time, cleared 3.6 s after it was shown unless a
// toast with another text took its place.
import { useCallback, useEffect, useRef, useState } from 'react';
import { CircleCheck, CircleX, Info, TriangleAlert, X } from 'lucide-react';
import { errorText } from './errorText';

export type ToastTone = 'success' | 'error' | 'warning' | 'info';

export interface ToastState {
  message: string;
  tone: ToastTone;
}

export const TOAST_MS = 3600;

// A result that must stay in sight after the dialog or drawer that reported it has closed
// (a deletion that closes its own drawer): the page frame shows it in its own toast.
export const PAGE_TOAST_EVENT = 'kithward:page-toast';

export function showPageToast(message: string, tone: ToastTone = 'success'): void {
  window.dispatchEvent(new CustomEvent<ToastState>(PAGE_TOAST_EVENT, { detail: { message, tone } }));
}

// Shows the page-wide results in `show` while mounted (the page frame's toast).
export function usePageToasts(show: (message: string, tone: ToastTone) => void): void {
  useEffect(() => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<ToastState | null>).detail;
      if (detail && typeof detail.message === 'string') show(detail.message, detail.tone ?? 'success');
    };
    window.addEventListener(PAGE_TOAST_EVENT, listener);
    return () => window.removeEventListener(PAGE_TOAST_EVENT, listener);
  }, [show]);
}

export function useToast() {
  const [toast, setToast] = useState<ToastState | null>(null);
  const current = useRef<ToastState | null>(null);
  const timers = useRef<number[]>([]);

  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);

  const clearToast = useCallback(() => {
    current.current = null;
    setToast(null);
  }, []);

  const showToast = useCallback((message: string, tone: ToastTone = 'success') => {
    const next = { message, tone };
    current.current = next;
    setToast(next);
    const timer = window.setTimeout(() => {
      timers.current = timers.current.filter((t) => t !== timer);
      if (current.current?.message === message) {
        current.current = null;
        setToast(null);
      }
    }, TOAST_MS);
    timers.current.push(timer);
  }, []);

  const showError = useCallback(
    (error: unknown, fallback?: string) => showToast(errorText(error, fallback), 'error'),
    [showToast],
  );

  return { toast, showToast, showError, clearToast };
}

const TONES: Record<ToastTone, { icon: typeof Info; className: string }> = {
  success: { icon: CircleCheck, className: 'border-emerald-200 bg-emerald-50 text-emerald-700' },
  error: { icon: CircleX, className: 'border-rose-200 bg-rose-50 text-rose-700' },
  warning: { icon: TriangleAlert, className: 'border-amber-200 bg-amber-50 text-amber-700' },
  info: { icon: Info, className: 'border-blue-200 bg-blue-50 text-blue-700' },
};

export function Toast({ toast, onClose }: { toast: ToastState | null; onClose: () => void }) {
  if (!toast) return null;
  const { icon: Icon, className } = TONES[toast.tone];
  return (
    <div
      role={toast.tone === 'error' ? 'alert' : 'status'}
      data-tone={toast.tone}
      className={`fixed right-6 top-6 z-[70] flex w-[calc(100%-3rem)] max-w-md animate-slide-in-right items-start gap-3 rounded-2xl border px-4 py-3 text-sm shadow-floating ${className}`}
    >
      <Icon className="mt-0.5 h-4 w-4 shrink-0" />
      <p className="min-w-0 flex-1 break-words">{toast.message}</p>
      <button type="button" aria-label="关闭提示" className="shrink-0 opacity-70 hover:opacity-100" onClick={onClose}>
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}
