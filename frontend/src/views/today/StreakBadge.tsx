// The contact streak beside the page title: hidden while there is no current run.
import { Flame } from 'lucide-react';

export interface StreakBadgeProps {
  currentStreak: number;
  longestStreak: number;
  compact?: boolean;
}

export function StreakBadge({ currentStreak, longestStreak, compact = false }: StreakBadgeProps) {
  if (currentStreak <= 0) return null;
  return (
    <span
      className={`today-streak inline-flex items-center gap-1 rounded-full border border-amber-200 bg-amber-50 px-2.5 py-1 text-xs font-semibold text-amber-700 ${compact ? 'origin-left scale-90' : ''}`}
      data-streak={currentStreak}
    >
      <Flame className="h-3.5 w-3.5 fill-amber-500 text-amber-500" aria-hidden />
      <span>维系</span> <span>{currentStreak}</span>
      <span>天</span>
      {longestStreak > currentStreak && !compact ? (
        <span className="text-amber-600/80">
          · <span>最长</span> {longestStreak}
          <span>天</span>
        </span>
      ) : null}
    </span>
  );
}
