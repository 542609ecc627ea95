// The contact streak shown beside the page title, computed in the page from the heat-map
// days and kept in browser storage so that it stays visible while the heat map cannot be
// loaded. A kept streak is only shown for the day and the workspace it was computed
// for: with no active days in a loaded heat map the streak is 0, and a streak cached on
// another day or in another workspace is never shown as the current one.
import { useEffect, useMemo } from 'react';
import { localDateText } from '../../lib/days';
import { readStored, writeStored } from '../../lib/storage';
import { computeStreak, type ClientStreak, type HeatmapItem } from './heatmap';

export const STREAK_STORAGE_KEY = 'kithward:heatmap-streak';

interface CachedStreak extends ClientStreak {
  day: string;
  scope: string | null;
}

const ZERO: ClientStreak = { current: 0, longest: 0 };

function readCache(raw: string | null): CachedStreak | null {
  if (raw === null) return null;
  try {
    const value = JSON.parse(raw) as Partial<CachedStreak> | null;
    if (!value || typeof value !== 'object') return null;
    const { current, longest, day, scope } = value;
    if (!Number.isInteger(current) || !Number.isInteger(longest) || typeof day !== 'string') return null;
    return {
      current: current as number,
      longest: longest as number,
      day,
      scope: typeof scope === 'string' ? scope : null,
    };
  } catch {
    return null;
  }
}

// items empty means the heat map did not load (its answer always lists every day).
export function resolveClientStreak(
  items: readonly HeatmapItem[],
  today: string,
  scope: string | null,
  cachedRaw: string | null,
): { streak: ClientStreak; store: CachedStreak | null } {
  const computed = computeStreak(items, today);
  if (computed) return { streak: computed, store: { ...computed, day: today, scope } };
  if (items.length > 0) return { streak: ZERO, store: { ...ZERO, day: today, scope } };
  const cached = readCache(cachedRaw);
  if (cached && cached.day === today && cached.scope === scope) {
    return { streak: { current: cached.current, longest: cached.longest }, store: null };
  }
  return { streak: ZERO, store: null };
}

export function useClientStreak(items: readonly HeatmapItem[], scope: string | null = null): ClientStreak {
  const today = localDateText();
  const resolved = useMemo(
    () => resolveClientStreak(items, today, scope, readStored(STREAK_STORAGE_KEY)),
    [items, today, scope],
  );
  useEffect(() => {
    if (!resolved.store) return;
    const text = JSON.stringify(resolved.store);
    if (readStored(STREAK_STORAGE_KEY) !== text) writeStored(STREAK_STORAGE_KEY, text);
  }, [resolved]);
  return resolved.streak;
}
