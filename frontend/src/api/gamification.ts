// The gamification wrappers, one module that a view may load on demand.
import { callCommand } from './client';
import type { Reply } from './commands';

export const getAchievements = () => callCommand<Reply<'get_achievements'>>('get_achievements');
export const checkAchievements = () => callCommand<Reply<'check_achievements'>>('check_achievements');
export const getStreak = () => callCommand<Reply<'get_streak'>>('get_streak');
export const tickStreak = () => callCommand<Reply<'tick_streak'>>('tick_streak');
export const getInsights = () => callCommand<Reply<'get_insights'>>('get_insights');
// Days default to a year; a person narrows the map to that person's interactions; with
// utcOffsetMinutes the days are those of a clock that far east of UTC (the page's own).
export const getHeatmap = (days = 365, personId?: number, utcOffsetMinutes?: number) =>
  callCommand<Reply<'get_heatmap'>>('get_heatmap', {
    days,
    ...(personId === undefined ? {} : { personId }),
    ...(utcOffsetMinutes === undefined ? {} : { utcOffsetMinutes }),
  });
export const getMoodStats = () => callCommand<Reply<'get_mood_stats'>>('get_mood_stats');
