// The one way a view loads what it shows. It loads when the view mounts, again at once
// after `reload()` (the view's own change: the reload counter), again `delay` ms after
// the last change of `key` (a search or a filter), and again at once, quietly, whenever
// the records changed outside the view (another program, a second window: the page's
// "records changed" signal). Only the newest request's answer is applied: an answer that
// arrives after a newer request was started, or after the view went away, is dropped, so
// a slow early search never overwrites a later one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onRecordsChanged, sameValue } from './recordsChanged';

export interface Loaded<T> {
  /** The newest answer; kept while a newer request runs, so a list does not flash empty. */
  data: T | undefined;
  /** The failure of the newest finished request, or null. */
  error: unknown;
  /** A request, or the wait before it, is under way. */
  loading: boolean;
  /** Loads again at once. */
  reload: () => void;
  /** Changes the held answer in place (an edit the view already knows the result of). */
  setData: (update: T | undefined | ((previous: T | undefined) => T | undefined)) => void;
}

export interface LoaderOptions {
  /** Milliseconds to wait after the last change of the key; the first load never waits. */
  delay?: number;
  /** While false nothing is sent and the held answer stays. */
  enabled?: boolean;
  /**
   * Keeps the newest answer under this name when the view goes away: the view shows it at
   * once when it comes back, while its first load runs (a large answer is then paid for
   * once per window, not on every visit).
   */
  keepAs?: string;
}

// The answers kept by name (LoaderOptions.keepAs), for the life of the window.
const kept = new Map<string, unknown>();

// Forgets every kept answer (tests).
export function forgetKeptAnswers(): void {
  kept.clear();
}

export interface LoadContext {
  /** The load refreshes what is shown after a change outside the view: the same key as the
   *  answer held, which a load that adds to the held answer must replace, not add to. */
  refresh: boolean;
}

interface Held<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
}

export function useLoader<T>(
  load: (context: LoadContext) => Promise<T>,
  key: readonly unknown[],
  options: LoaderOptions = {},
): Loaded<T> {
  const { delay = 0, enabled = true, keepAs } = options;
  const [held, setHeld] = useState<Held<T>>(() => ({
    data: keepAs !== undefined ? (kept.get(keepAs) as T | undefined) : undefined,
    error: null,
    loading: enabled,
  }));
  if (keepAs !== undefined && held.data !== undefined) kept.set(keepAs, held.data);
  const [counter, setCounter] = useState(0);
  // Raised by a change outside the view; a load it starts shows no loading state and keeps
  // the held answer when the new one holds the same values.
  const [outsideChanges, setOutsideChanges] = useState(0);
  // The newest `load` is called when the request starts, so the caller need not keep it stable.
  const loadRef = useRef(load);
  loadRef.current = load;
  const generation = useRef(0);
  const started = useRef(false);
  const lastCounter = useRef(counter);
  const lastOutsideChanges = useRef(outsideChanges);
  const lastKey = useRef<readonly unknown[] | null>(null);
  // The key's parts are compared one by one, as a dependency list would be.
  const keyRef = useRef<readonly unknown[]>(key);
  if (key.length !== keyRef.current.length || key.some((part, index) => !Object.is(part, keyRef.current[index]))) {
    keyRef.current = key;
  }
  const stableKey = keyRef.current;

  useEffect(() => {
    if (!enabled) {
      generation.current += 1;
      setHeld((previous) => (previous.loading ? { ...previous, loading: false } : previous));
      return undefined;
    }
    const mine = ++generation.current;
    const reloading = lastCounter.current !== counter;
    lastCounter.current = counter;
    const changedOutside = lastOutsideChanges.current !== outsideChanges;
    lastOutsideChanges.current = outsideChanges;
    const keyChanged = lastKey.current !== stableKey;
    lastKey.current = stableKey;
    // Only a refresh of what is shown is quiet: a new key or the view's own reload is not.
    const refresh = started.current && changedOutside && !reloading && !keyChanged;
    const wait = started.current && !reloading && !refresh ? delay : 0;
    started.current = true;
    if (!refresh) setHeld((previous) => (previous.loading ? previous : { ...previous, loading: true }));
    const run = () => {
      let answer: Promise<T>;
      try {
        answer = loadRef.current({ refresh });
      } catch (error) {
        answer = Promise.reject(error);
      }
      answer.then(
        (data) => {
          if (generation.current !== mine) return;
          setHeld((previous) =>
            refresh && previous.error === null && !previous.loading && sameValue(previous.data, data)
              ? previous
              : { data: refresh && sameValue(previous.data, data) ? previous.data : data, error: null, loading: false },
          );
        },
        (error: unknown) => {
          if (generation.current === mine) setHeld((previous) => ({ data: previous.data, error, loading: false }));
        },
      );
    };
    if (wait <= 0) {
      run();
      return () => {
        if (generation.current === mine) generation.current += 1;
      };
    }
    const timer = window.setTimeout(run, wait);
    return () => {
      window.clearTimeout(timer);
      if (generation.current === mine) generation.current += 1;
    };
  }, [stableKey, counter, outsideChanges, enabled, delay]);

  useEffect(() => {
    if (!enabled) return undefined;
    return onRecordsChanged(() => setOutsideChanges((value) => value + 1));
  }, [enabled]);

  const reload = useCallback(() => setCounter((value) => value + 1), []);
  const setData = useCallback<Loaded<T>['setData']>((update) => {
    setHeld((previous) => ({
      ...previous,
      data:
        typeof update === 'function'
          ? (update as (previous: T | undefined) => T | undefined)(previous.data)
          : (update as T | undefined),
    }));
  }, []);

  return { data: held.data, error: held.error, loading: held.loading, reload, setData };
}
