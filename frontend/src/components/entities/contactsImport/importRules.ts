// The contacts import's pure rules: candidates as the dialog keeps them, the counts, the
// payload of the apply, and what the dialog says about the address book and the result.
import type { Answer } from '../../../api/commands';
import type { DataImportResponse, NativeContact, VCardCandidate } from '../../../api/records.generated';

export type ImportAction = 'create' | 'merge' | 'skip';

// A candidate of the preview as the dialog keeps it: the back end's record, with the user's
// choice of action and selection written into it; the rules need no more than its identity
// and default action, so the rest is optional.
type CandidateIdentity = 'temp_id' | 'name' | 'default_action';
export type ImportCandidate = Pick<VCardCandidate, CandidateIdentity> &
  Partial<Omit<VCardCandidate, CandidateIdentity>> & { [key: string]: unknown };

// The import's answer; the organizations and tags it made may be missing (none made).
export type ImportResult = Pick<DataImportResponse, 'persons_created' | 'persons_updated' | 'skipped'> &
  Partial<Pick<DataImportResponse, 'organizations_created' | 'tags_created' | 'warnings'>>;

// The address book as the read answers it: the list of contacts, or, when cards were left
// out (cards without a name, or past the read's size cap), the list in an envelope whose
// warnings say how many and why.
export interface AddressBookRead {
  contacts: NativeContact[];
  notes: string[];
}

export function readAnswer(answer: Answer<'read_macos_contacts'> | null): AddressBookRead {
  if (answer === null) return { contacts: [], notes: [] };
  if (Array.isArray(answer)) return { contacts: answer, notes: [] };
  return { contacts: answer.data, notes: answer.warnings.map((warning) => warning.message).filter(Boolean) };
}

export function candidatesFromPreview(items: readonly (VCardCandidate | ImportCandidate)[]): ImportCandidate[] {
  return items.map((item) => ({ ...item, selected: true, action: item.default_action }));
}

export function isCounted(candidate: ImportCandidate): boolean {
  return candidate.selected !== false && candidate.action !== 'skip';
}

export function toImportCount(candidates: readonly ImportCandidate[]): number {
  return candidates.filter(isCounted).length;
}

export function setAllSelected(candidates: readonly ImportCandidate[], selected: boolean): ImportCandidate[] {
  return candidates.map((candidate) => ({ ...candidate, selected }));
}

export function updateCandidate(
  candidates: readonly ImportCandidate[],
  tempId: string,
  patch: Partial<Pick<ImportCandidate, 'selected' | 'action'>>,
): ImportCandidate[] {
  return candidates.map((candidate) => (candidate.temp_id === tempId ? { ...candidate, ...patch } : candidate));
}

// "通讯录，朋友, 同事;;" → ["通讯录", "朋友", "同事"].
export function splitTags(text: string): string[] {
  return text
    .split(/[，,;]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export function applyPayload(
  candidates: readonly ImportCandidate[],
  relationshipType: string,
  source: string,
  tagsText: string,
) {
  return {
    candidates: [...candidates],
    default_relationship_type: relationshipType.trim() || null,
    default_source: source.trim() || null,
    default_tags: splitTags(tagsText),
  };
}

export function warningsLine(warnings: readonly string[]): string {
  if (warnings.length === 0) return '';
  const head = warnings.slice(0, 3).join(' ');
  return warnings.length > 3 ? `${head} 等 ${warnings.length} 条提示。` : head;
}

export function isPermissionError(text: string | null): boolean {
  if (!text) return false;
  const lower = text.toLowerCase();
  return text.includes('权限') || lower.includes('permission') || lower.includes('denied');
}

export function leftOutNotice(read: AddressBookRead): string | null {
  return read.notes.length > 0 ? read.notes.join(' ') : null;
}

// A failed apply stops at the write that failed; the writes before it stay. The back end
// names the candidates it wrote (the error's context), and they leave the dialog so that
// applying again does not write them a second time.
export function afterPartialApply(
  candidates: readonly ImportCandidate[],
  writtenIds: readonly string[],
): ImportCandidate[] {
  const written = new Set(writtenIds);
  return candidates.filter((candidate) => !written.has(candidate.temp_id));
}

// The candidates written before a failure, from the failure's context.
export function writtenBeforeFailure(failure: unknown): { ids: string[]; created: number; updated: number } | null {
  const context = (failure as { context?: Record<string, unknown> } | null)?.context;
  if (!context || !Array.isArray(context.written_temp_ids)) return null;
  const ids = context.written_temp_ids.filter((id): id is string => typeof id === 'string');
  const count = (value: unknown) => (typeof value === 'number' ? value : 0);
  return { ids, created: count(context.persons_created), updated: count(context.persons_updated) };
}

export function partialApplyText(created: number, updated: number, failure: string): string {
  return `导入中途失败：已写入新增 ${created}、更新 ${updated} 位，已从列表移除；其余未导入：${failure}`;
}

// The organizations the import will make: the companies of the candidates it will write
// that no organization bears yet, each name once, in candidate order.
export function newOrganizations(candidates: readonly ImportCandidate[]): string[] {
  const names: string[] = [];
  for (const candidate of candidates) {
    const name = candidate.organization?.trim() ?? '';
    if (candidate.new_organization === true && isCounted(candidate) && name !== '' && !names.includes(name)) {
      names.push(name);
    }
  }
  return names;
}

// Said before the user confirms: which organizations the import makes (the first five).
export function newOrganizationsLine(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  const shown = names.slice(0, 5).join('、');
  return `导入时将新建 ${names.length} 个组织：${shown}${names.length > 5 ? ' 等' : ''}`;
}

// The page's notice after an import; the organizations and tags it made when it made any.
export function importDoneNotice(result: ImportResult): string {
  const counts = `新增 ${result.persons_created}，更新 ${result.persons_updated}，跳过 ${result.skipped}`;
  const organizations = result.organizations_created ?? 0;
  const tags = result.tags_created ?? 0;
  if (organizations === 0 && tags === 0) return `导入完成：${counts}。`;
  return `导入完成：${counts}，新建组织 ${organizations}，新建标签 ${tags}。`;
}
