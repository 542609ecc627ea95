// What the person detail computes from a profile: the header's score and mood chips,
// the date texts, the gauge's drawing, and the checks of a new relationship.
import { localeDate, localeDateTime, MONTH_DAY_TIME } from '../../../lib/dateFormat';
import type { RelationshipPayload } from '../../../api/records.generated';
import { moodEmoji } from '../activityForms';
import type { Built } from '../../ui/FormDialog';

export function healthScore(interactionCount: number, importance: number): number {
  const value = (Number(interactionCount) || 0) * 10 + (Number(importance) || 0) * 5;
  return Math.min(100, value);
}

// The distinct moods of the recent contacts, in order, at most five.
export function moodChips(interactions: readonly { mood?: string | null }[]): { mood: string; emoji: string }[] {
  const out: { mood: string; emoji: string }[] = [];
  for (const { mood } of interactions) {
    const text = (mood ?? '').trim();
    if (text === '' || out.some((chip) => chip.mood === text)) continue;
    out.push({ mood: text, emoji: moodEmoji(text) });
    if (out.length === 5) break;
  }
  return out;
}

export const NOT_SET = '未设置';

const DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: '2-digit', day: '2-digit' };

// Month, day, hour and minute of a stored time; a text that is no time shows as it is.
export function formatDateTime(value: string | null | undefined, locale: string): string {
  if (!value) return NOT_SET;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return localeDateTime(date, locale, MONTH_DAY_TIME);
}

// A calendar date (YYYY-MM-DD) read as local midnight; other readable texts as times.
export function formatDate(value: string | null | undefined, locale: string): string {
  if (!value) return NOT_SET;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return localeDate(date, locale, DATE);
}

export function gaugeColor(score: number): string {
  if (score < 30) return '#9ca3af';
  if (score < 60) return '#10b981';
  if (score < 80) return '#059669';
  return '#047857';
}

export function clampScore(score: number): number {
  if (!Number.isFinite(score)) return 0;
  return Math.max(0, Math.min(100, score));
}

export const DIRECTIONS: readonly { value: string; label: string }[] = [
  { value: 'undirected', label: '双向 / 无方向' },
  { value: 'source_to_target', label: '从当前人物指向对方' },
  { value: 'target_to_source', label: '从对方指向当前人物' },
];

export interface RelationshipForm {
  targetIds: number[];
  relationType: string;
  strength: number;
  direction: string;
  notes: string;
}

export function initialRelationshipForm(): RelationshipForm {
  return { targetIds: [], relationType: '', strength: 3, direction: 'undirected', notes: '' };
}

export function buildRelationshipPayload(
  sourceId: number | null | undefined,
  form: RelationshipForm,
): Built<RelationshipPayload> {
  const target = form.targetIds[0];
  if (sourceId === null || sourceId === undefined) return { ok: false, error: '请选择来源人物。' };
  if (target === undefined) return { ok: false, error: '请选择关系对象。' };
  if (target === sourceId) return { ok: false, error: '不能和自己建立关系。' };
  const relationType = form.relationType.trim();
  if (relationType === '') return { ok: false, error: '请选择关系类型。' };
  if (!Number.isInteger(form.strength) || form.strength < 1 || form.strength > 5) {
    return { ok: false, error: '关系强度必须在 1 到 5 之间。' };
  }
  const notes = form.notes.trim();
  return {
    ok: true,
    payload: {
      source_person_id: sourceId,
      target_person_id: target,
      relation_type: relationType,
      strength: form.strength,
      direction: form.direction,
      notes: notes === '' ? null : notes,
    },
  };
}
