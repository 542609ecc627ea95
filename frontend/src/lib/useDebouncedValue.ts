// A value that follows `value` only `delay` ms after its last change (a search typed, a
// filter set), so that one request goes out for the text the user stopped at. The first
// value is taken at once; values are compared by their JSON text, so a new object with the
// same contents is no change. `settled` is false while a change waits.
import { useEffect, useState } from 'react';

export function useDebouncedValue<T>(value: T, delay: number): { value: T; settled: boolean } {
  const [held, setHeld] = useState<{ value: T; text: string }>(() => ({ value, text: JSON.stringify(value) }));
  const text = JSON.stringify(value);
  const settled = text === held.text;
  useEffect(() => {
    if (settled) return undefined;
    const timer = window.setTimeout(() => setHeld({ value, text }), delay);
    return () => window.clearTimeout(timer);
    // `value` is read when the wait ends; its text says when it changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, settled, delay]);
  return { value: held.value, settled };
}
