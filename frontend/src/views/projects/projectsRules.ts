// The projects page's pure rules: the list query, the counters and the "project" address
// parameter.
import type { ProjectQuery } from '../../api/records.generated';
import { errorText } from '../../components/ui/errorText';
import { PROJECT_STATUSES } from '../../lib/projects';

export const PROJECT_LIST_LIMIT = 200;
export const PROJECT_SEARCH_DELAY_MS = 180;

export function projectListQuery(q: string, status: string, category: string): ProjectQuery {
  const query: ProjectQuery = {};
  if (q !== '') query.q = q;
  if (status !== '') query.status = status;
  if (category !== '') query.category = category;
  query.limit = PROJECT_LIST_LIMIT;
  return query;
}

// The counter cards: every status but the last ("archived"), with how many loaded
// projects carry it.
export function statusCounters(
  projects: readonly { status?: string | null }[],
): { value: string; label: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const project of projects) counts.set(project.status ?? '', (counts.get(project.status ?? '') ?? 0) + 1);
  return PROJECT_STATUSES.slice(0, -1).map((status) => ({
    value: status.value,
    label: status.label,
    count: counts.get(status.value) ?? 0,
  }));
}

// The project an address asks to open: "project" holding a whole number above 0.
export function projectParam(search: string): number | null {
  const raw = new URLSearchParams(search).get('project');
  if (raw === null || raw.trim() === '') return null;
  const value = Number(raw);
  return Number.isFinite(value) && value > 0 && Number.isInteger(value) ? value : null;
}

export const PROJECT_NOT_FOUND_TEXT = '未找到该项目，或当前数据源中不存在。';

// The text of a failed opening of a project. Opened from the address, a project that does
// not exist is told in the page's own words; any other failure keeps its own message. The
// back end tells a missing project by the code "not_found", or by "internal" with a text
// that says the project does not exist.
export function projectOpenFailureText(error: unknown, fromAddress: boolean): string {
  const { code, message } = (error ?? {}) as { code?: unknown; message?: unknown };
  const missing =
    code === 'not_found' || (code === 'internal' && typeof message === 'string' && /不存在。?$/.test(message.trim()));
  if (fromAddress && missing) return PROJECT_NOT_FOUND_TEXT;
  return errorText(error, fromAddress ? PROJECT_NOT_FOUND_TEXT : '项目详情加载失败。');
}
