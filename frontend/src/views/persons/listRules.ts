// The persons page's rules: the list query, paging, the relationship-type options, the
// selection and the batch payload.
import type { PersonBatchPayload, PersonQuery } from '../../api/records.generated';
import type { PersonRow } from '../../api/records';
import { localeDate } from '../../lib/dateFormat';
import { linkTypeError, noRelatedPersons, relationshipPayloads, type RelatedPersons } from './personForm';

export const PAGE_SIZES = [10, 20, 50, 100] as const;
export const LIST_DELAY_MS = 180;

export interface ListFilters {
  q: string;
  organizationFilter: string;
  minImportanceFilter: string;
  tagFilter: string;
  cityFilter: string;
  staleOnly: boolean;
}

export const EMPTY_FILTERS: ListFilters = {
  q: '',
  organizationFilter: '',
  minImportanceFilter: '',
  tagFilter: '',
  cityFilter: '',
  staleOnly: false,
};

const numberOrUndefined = (value: string) => {
  if (value.trim() === '') return undefined;
  const parsed = Number(value);
  return Number.isFinite(parsed) ? parsed : undefined;
};

export function personListQuery(filters: ListFilters, page: number, pageSize: number): PersonQuery {
  return {
    q: filters.q,
    organization_id: numberOrUndefined(filters.organizationFilter),
    min_importance: numberOrUndefined(filters.minImportanceFilter),
    tag_id: numberOrUndefined(filters.tagFilter),
    city: filters.cityFilter,
    stale_only: filters.staleOnly ? true : undefined,
    limit: pageSize,
    offset: (page - 1) * pageSize,
  };
}

export function filtersActive(filters: ListFilters): boolean {
  return (
    filters.q !== '' ||
    filters.organizationFilter !== '' ||
    filters.minImportanceFilter !== '' ||
    filters.tagFilter !== '' ||
    filters.cityFilter !== '' ||
    filters.staleOnly
  );
}

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

// At most five page buttons around the current page.
export function pageWindow(page: number, count: number): number[] {
  const first = Math.max(1, Math.min(page - 2, count - 4));
  const last = Math.min(count, first + 4);
  const out: number[] = [];
  for (let n = first; n <= last; n += 1) out.push(n);
  return out;
}

export function rangeText(page: number, pageSize: number, total: number): string {
  const from = total === 0 ? 0 : (page - 1) * pageSize + 1;
  const to = Math.min(page * pageSize, total);
  return `显示 ${from}-${to}，共 ${total} 人`;
}

// "选择当前页": removes the page when all of it is selected, else adds all of it.
export function togglePageSelection(selection: ReadonlySet<number>, pageIds: readonly number[]): Set<number> {
  const next = new Set(selection);
  const all = pageIds.length > 0 && pageIds.every((id) => next.has(id));
  for (const id of pageIds) {
    if (all) next.delete(id);
    else next.add(id);
  }
  return next;
}

export interface BatchSettings extends RelatedPersons {
  deleteMode: boolean;
  relationship_type: string;
  organization: string;
  city: string;
  title: string;
  source: string;
  starred: '' | 'true' | 'false';
  importance: string;
  closeness: string;
  trust_level: string;
  addTagIds: number[];
  removeTagIds: number[];
}

export function initialBatchSettings(): BatchSettings {
  return {
    deleteMode: false,
    relationship_type: '',
    organization: '',
    city: '',
    title: '',
    source: '',
    starred: '',
    importance: '',
    closeness: '',
    trust_level: '',
    addTagIds: [],
    removeTagIds: [],
    ...noRelatedPersons(),
  };
}

// Persons linked in a batch need a relationship type, as in the person editor; a deletion
// links nobody.
export function batchRelationError(settings: BatchSettings): string | null {
  return settings.deleteMode ? null : linkTypeError(settings);
}

// A tag chosen under one list leaves the other.
export function toggleBatchTag(settings: BatchSettings, list: 'add' | 'remove', id: number): BatchSettings {
  const [own, other] =
    list === 'add' ? (['addTagIds', 'removeTagIds'] as const) : (['removeTagIds', 'addTagIds'] as const);
  const has = settings[own].includes(id);
  return {
    ...settings,
    [own]: has ? settings[own].filter((x) => x !== id) : [...settings[own], id],
    [other]: settings[other].filter((x) => x !== id),
  };
}

export const BATCH_NOTHING_MESSAGE = '请选择要执行的批量操作。';

// The batch command's payload: the fields every selected person is given. The persons to
// link them to are no field of a person (batchRelationships).
export function batchPayload(selection: readonly number[], settings: BatchSettings): PersonBatchPayload {
  const payload: PersonBatchPayload = { person_ids: [...selection] };
  if (settings.deleteMode) {
    payload.delete = true;
    return payload;
  }
  const trimmed = (value: string) => value.trim();
  if (settings.relationship_type !== '') payload.relationship_type = settings.relationship_type;
  if (settings.organization !== '' && Number.isFinite(Number(settings.organization)))
    payload.organization_id = Number(settings.organization);
  if (trimmed(settings.city) !== '') payload.city = trimmed(settings.city);
  if (trimmed(settings.title) !== '') payload.title = trimmed(settings.title);
  if (trimmed(settings.source) !== '') payload.source = trimmed(settings.source);
  if (settings.starred !== '') payload.is_starred = settings.starred === 'true';
  for (const key of ['importance', 'closeness', 'trust_level'] as const) {
    if (settings[key] !== '') payload[key] = Number(settings[key]);
  }
  if (settings.addTagIds.length > 0) payload.add_tag_ids = [...settings.addTagIds];
  if (settings.removeTagIds.length > 0) payload.remove_tag_ids = [...settings.removeTagIds];
  return payload;
}

// The relationships a batch writes after its edit: each edited person linked to each
// person picked under "批量关联人物", as the person editor links one person. A deletion
// links nobody.
export function batchRelationships(editedIds: readonly number[], settings: BatchSettings) {
  if (settings.deleteMode) return [];
  return editedIds.flatMap((id) => relationshipPayloads(settings, id));
}

// The links a batch wrote after its edit: how many, how many failed and the first failure's
// reason.
export interface BatchLinks {
  made: number;
  failed: number;
  reason: string | null;
}

// What the page says after a batch: the notice of what was done, and an error naming the
// links that could not be written (null when none failed).
export function batchOutcome(
  deleting: boolean,
  counts: { updated: number; skipped: number },
  links: BatchLinks | null,
): { notice: string; error: string | null } {
  const done = `${deleting ? '批量删除' : '批量修改'}完成：处理 ${counts.updated} 位，跳过 ${counts.skipped} 位`;
  if (links === null) return { notice: `${done}。`, error: null };
  return {
    notice: `${done}；新建 ${links.made} 条关系。`,
    error: links.failed > 0 ? `${links.failed} 条关系未能建立：${links.reason ?? ''}` : null,
  };
}

// The person row's identity line: nickname, title and organization, each once.
export const IDENTITY_UNSET = '未填写身份';

export function identityLine(
  person: { nickname?: string | null; title?: string | null },
  organizationName?: string | null,
): string {
  const parts: string[] = [];
  for (const value of [person.nickname, person.title, organizationName]) {
    const text = (value ?? '').trim();
    if (text !== '' && !parts.includes(text)) parts.push(text);
  }
  return parts.length > 0 ? parts.join(' · ') : IDENTITY_UNSET;
}

const SHORT_DATE: Intl.DateTimeFormatOptions = { month: '2-digit', day: '2-digit' };

// Month and day of a stored time, or null when it cannot be read.
export function shortDate(value: string | null | undefined, locale: string): string | null {
  if (!value) return null;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  return localeDate(date, locale, SHORT_DATE);
}

const time = (value: string | null | undefined): number => (value ? new Date(value).getTime() : Number.NaN);

// What a row says of the person's next step: "提醒" and the earlier of the person's own
// follow-up date and their earliest pending reminder, then how many reminders are
// pending; "无待办提醒" only when there is neither.
export function followUpTexts(
  person: Pick<PersonRow, 'next_follow_up_at' | 'next_reminder_at' | 'pending_reminder_count'>,
  locale: string,
): string[] {
  const own = time(person.next_follow_up_at);
  const reminder = time(person.next_reminder_at);
  const earliest = Number.isNaN(reminder) || own <= reminder ? person.next_follow_up_at : person.next_reminder_at;
  const next = shortDate(earliest, locale);
  const pending = person.pending_reminder_count ?? 0;
  const texts: string[] = [];
  if (next) texts.push(`提醒 ${next}`);
  if (pending > 0) texts.push(`${pending} 条待办提醒`);
  return texts.length > 0 ? texts : ['无待办提醒'];
}
