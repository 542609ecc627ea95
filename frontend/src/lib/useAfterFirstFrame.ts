// False while a view draws its first frame, true from the task after that frame: a costly
// part drawn only then is laid out and painted in a task of its own, instead of making the
// view's first task a long one. With `ready`, the first frame counted is the first drawn
// while it holds (a view whose answer comes after it has drawn its empty form).
import { useEffect, useState } from 'react';

export function useAfterFirstFrame(ready = true): boolean {
  const [after, setAfter] = useState(false);
  useEffect(() => {
    if (!ready || after) return undefined;
    let timer: number | undefined;
    const later = () => {
      timer = window.setTimeout(() => setAfter(true), 0);
    };
    if (typeof requestAnimationFrame !== 'function') {
      later();
      return () => window.clearTimeout(timer);
    }
    const frame = requestAnimationFrame(later);
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [ready, after]);
  return after;
}
