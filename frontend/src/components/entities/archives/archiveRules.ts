// The archive views' pure rules: sizes, the rows that suggest person values, the tiles of
// a parse result, and which preview an archive gets.
import type { ArchiveApplyResult, PersonArchive, PersonRead } from '../../../api/records';
import type { ArchivePreview, JsonValue } from '../../../api/records.generated';

// What the rules read of an archive's preview (preview_archive): its type, address and text.
type PreviewParts = Partial<Pick<ArchivePreview, 'preview_type' | 'file_url' | 'content'>>;

export function formatArchiveSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '无文件';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// What a parse suggested: an object of values by key, as the archive's document holds it.
function parsedFields(archive: PersonArchive | null | undefined): { [key: string]: JsonValue } | null {
  const fields = archive?.parsed_fields;
  return fields !== null && fields !== undefined && typeof fields === 'object' && !Array.isArray(fields)
    ? fields
    : null;
}

export interface SuggestionRow {
  key: string;
  label: string;
  current: string;
  value: string;
}

const SUGGESTED_FIELDS: readonly (readonly [keyof PersonRead, string])[] = [
  ['name', '姓名'],
  ['nickname', '昵称'],
  ['phone', '手机'],
  ['wechat', '微信'],
  ['email', '邮箱'],
  ['city', '城市'],
  ['organization', '组织'],
  ['title', '职位'],
];

function asText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

export function suggestionRows(
  archive: PersonArchive | null | undefined,
  person: PersonRead | null | undefined,
): SuggestionRow[] {
  const fields = parsedFields(archive);
  if (!archive || !fields) return [];
  const rows: SuggestionRow[] = [];
  for (const [key, label] of SUGGESTED_FIELDS) {
    const value = fields[key];
    if (typeof value !== 'string' || value === '') continue;
    const current = key === 'organization' ? asText(person?.organization?.name) : asText(person?.[key]);
    rows.push({ key, label, current, value });
  }
  if (archive.parsed_summary) {
    rows.push({ key: 'notes', label: '备注', current: asText(person?.notes), value: archive.parsed_summary });
  }
  const tags = fields.tag_suggestions;
  if (Array.isArray(tags) && tags.length > 0) {
    rows.push({ key: 'tags', label: '标签建议', current: '', value: tags.map(asText).join('，') });
  }
  return rows;
}

// Preselected: every row but the tag suggestions, which the apply cannot write.
export function defaultSelectedFields(rows: readonly SuggestionRow[]): string[] {
  return rows.filter((row) => row.key !== 'tags').map((row) => row.key);
}

export function panelStatusLine(archive: PersonArchive | null | undefined): string {
  if (!archive) return '选择资料后可识别人物信息。';
  if (archive.parse_status === 'parsed') {
    return archive.applied_at ? '已解析并应用过，可重新选择字段应用。' : '已解析，可选择字段应用到人物档案。';
  }
  if (archive.parse_status === 'failed') return '解析失败，请查看错误或换一个文件。';
  return '尚未解析。';
}

export function parseStatusChip(status: string | null | undefined): string {
  if (status === 'parsed') return '已解析';
  if (status === 'failed') return '解析失败';
  return '待解析';
}

const TILE_LABELS: Record<string, string> = {
  title: '职位 / 身份',
  city: '城市',
  email: '邮箱',
  phone: '手机',
  skills: '技能关键词',
  tag_suggestions: '标签建议',
};

export interface FieldTile {
  key: string;
  label: string;
  value: string;
}

export function parsedFieldTiles(archive: PersonArchive | null | undefined): FieldTile[] {
  const fields = parsedFields(archive);
  if (!fields) return [];
  const tiles: FieldTile[] = [];
  for (const [key, raw] of Object.entries(fields)) {
    if (raw === null || raw === undefined || raw === '') continue;
    let value: string;
    if (Array.isArray(raw)) {
      if (raw.length === 0) continue;
      value = raw.map(asText).join('、');
    } else if (typeof raw === 'object') {
      value = JSON.stringify(raw);
    } else {
      value = String(raw);
    }
    tiles.push({ key, label: TILE_LABELS[key] ?? key, value });
  }
  return tiles;
}

export type PreviewKind = 'frame' | 'text' | 'unsupported';

// What the preview pane draws. A stored text is always shown as text, whatever type the
// archive's file claims: the file can be edited outside the program, and markup taken
// from it must never run in the page.
export function previewKind(preview: PreviewParts | null | undefined): PreviewKind {
  const type = preview?.preview_type;
  if (type === 'pdf' && preview?.file_url) return 'frame';
  if (type === 'html' || type === 'markdown' || type === 'text') return 'text';
  return 'unsupported';
}

export function appliedMessage(result: ArchiveApplyResult): string {
  return result.applied_fields.length > 0 ? `已反写：${result.applied_fields.join('、')}` : '没有可反写的新字段。';
}

// An HTML page is kept and read as text like the other text files.
export const ARCHIVE_FILE_ACCEPT = '.pdf,.doc,.docx,.md,.markdown,.txt,.rtf,.html,.htm';

// The text the archives page shows of an archive: a text archive's own, or else the text
// its preview read from an uploaded text, Markdown or HTML file; null for other files.
export function archiveText(
  archive: Pick<PersonArchive, 'content_text'> | null | undefined,
  preview: PreviewParts | null | undefined,
): string | null {
  if (archive?.content_text) return archive.content_text;
  return previewKind(preview) === 'text' && preview?.content ? preview.content : null;
}

export function failureText(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message ? failure.message : fallback;
}
