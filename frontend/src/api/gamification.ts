// The gamification wrappers, one module that a view may load on demand.
import { callCommand } from './client';

export const getAchievements = () => callCommand('get_achievements');
export const checkAchievements = () => callCommand('check_achievements');
export const getStreak = () => callCommand('get_streak');
export const tickStreak = () => callCommand('tick_streak');
export const getInsights = () => callCommand('get_insights');
// Days default to a year; a person narrows the map to that person's interactions; with
// utcOffsetMinutes the days are those of a clock that far east of UTC (the page's own).
export const getHeatmap = (days = 365, personId?: number, utcOffsetMinutes?: number) =>
  callCommand('get_heatmap', {
    days,
    ...(personId === undefined ? {} : { personId }),
    ...(utcOffsetMinutes === undefined ? {} : { utcOffsetMinutes }),
  });
export const getMoodStats = () => callCommand('get_mood_stats');
