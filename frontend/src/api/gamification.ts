// The gamification wrappers, one module that a view may load on demand.
import { callCommand } from './client';

type Row = Record<string, unknown>;

export const getAchievements = <T = Row>() => callCommand<T>('get_achievements');
export const checkAchievements = <T = Row>() => callCommand<T[]>('check_achievements');
export const getStreak = <T = Row>() => callCommand<T>('get_streak');
export const tickStreak = <T = Row>() => callCommand<T>('tick_streak');
export const getInsights = <T = Row>() => callCommand<T>('get_insights');
// Days default to a year; a person narrows the map to that person's interactions; with
// utcOffsetMinutes the days are those of a clock that far east of UTC (the page's own).
export const getHeatmap = <T = Row>(days = 365, personId?: number, utcOffsetMinutes?: number) =>
  callCommand<T>('get_heatmap', {
    days,
    ...(personId === undefined ? {} : { personId }),
    ...(utcOffsetMinutes === undefined ? {} : { utcOffsetMinutes }),
  });
export const getMoodStats = <T = Row>() => callCommand<T>('get_mood_stats');
