import { describe, expect, it } from 'vitest';
import { emptyArchive, personRead } from '../../../api/recordFixtures';
import {
  appliedMessage,
  defaultSelectedFields,
  formatArchiveSize,
  panelStatusLine,
  parsedFieldTiles,
  previewKind,
  archiveText,
  suggestionRows,
} from './archiveRules';
import { type PersonArchive } from '../../../api/records';

const base: PersonArchive = { ...emptyArchive(), id: 1, person_id: 2, title: '简历' };

describe('formatArchiveSize', () => {
  it.each([
    [null, '无文件'],
    [0, '无文件'],
    [3, '3 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [3145728, '3.0 MB'],
  ])('%s bytes → %s', (bytes, text) => expect(formatArchiveSize(bytes)).toBe(text));
});

describe('suggestionRows', () => {
  const person = personRead(1, {
    name: '林一',
    phone: '',
    notes: '旧备注',
    organization: { id: 2, name: '旧公司', type: null, industry: null, region: null },
  });
  it('lists the person fields in their order, then notes and tags', () => {
    const rows = suggestionRows(
      {
        ...base,
        parsed_summary: '摘要',
        parsed_fields: {
          title: 'CTO',
          phone: '123',
          organization: '新公司',
          skills: ['C++'],
          email: '',
          tag_suggestions: ['A', 'B'],
        },
      },
      person,
    );
    expect(rows).toEqual([
      { key: 'phone', label: '手机', current: '', value: '123' },
      { key: 'organization', label: '组织', current: '旧公司', value: '新公司' },
      { key: 'title', label: '职位', current: '', value: 'CTO' },
      { key: 'notes', label: '备注', current: '旧备注', value: '摘要' },
      { key: 'tags', label: '标签建议', current: '', value: 'A，B' },
    ]);
    expect(defaultSelectedFields(rows)).toEqual(['phone', 'organization', 'title', 'notes']);
  });

  it.each([
    ['no parsed fields', { ...base, parsed_summary: '摘要' }],
    ['only skills and no summary', { ...base, parsed_fields: { skills: ['Go'] } }],
    ['parsed fields not an object', { ...base, parsed_fields: ['phone'] }],
  ])('%s → no rows', (_name, archive) => expect(suggestionRows(archive, person)).toEqual([]));
});

describe('texts of the parse result', () => {
  it('tiles every non-empty value, lists joined by 、', () => {
    const tiles = parsedFieldTiles({
      ...base,
      parsed_fields: { skills: ['C++', 'Go'], city: '杭州', email: '', phone: null, extra: 3 },
    });
    expect(tiles).toEqual([
      { key: 'skills', label: '技能关键词', value: 'C++、Go' },
      { key: 'city', label: '城市', value: '杭州' },
      { key: 'extra', label: 'extra', value: '3' },
    ]);
  });

  it.each([
    [null, '选择资料后可识别人物信息。'],
    [{ ...base, parse_status: 'pending' }, '尚未解析。'],
    [{ ...base, parse_status: 'parsed' }, '已解析，可选择字段应用到人物档案。'],
    [{ ...base, parse_status: 'parsed', applied_at: '2026-01-01' }, '已解析并应用过，可重新选择字段应用。'],
    [{ ...base, parse_status: 'failed' }, '解析失败，请查看错误或换一个文件。'],
  ])('status line of %j', (archive, line) => expect(panelStatusLine(archive)).toBe(line));

  it.each([
    [['phone', 'city'], '已反写：phone、city'],
    [[], '没有可反写的新字段。'],
  ])('apply of %j says %s', (applied, text) =>
    expect(appliedMessage({ archive: base, applied_fields: applied, skipped_fields: [] })).toBe(text),
  );
});

describe('previewKind', () => {
  it.each([
    [{ preview_type: 'html', content: '<img src=x onerror=alert(1)>' }, 'text'],
    [{ preview_type: 'markdown', content: '# a' }, 'text'],
    [{ preview_type: 'text', content: null }, 'text'],
    [{ preview_type: 'pdf', file_url: 'attachments/x' }, 'frame'],
    [{ preview_type: 'pdf', file_url: null }, 'unsupported'],
    [{ preview_type: 'file', file_url: 'attachments/x' }, 'unsupported'],
    [null, 'unsupported'],
  ])('%j → %s', (preview, kind) => expect(previewKind(preview)).toBe(kind));
});

describe('archiveText: the text the archives page shows', () => {
  it.each([
    { name: 'a text archive', archive: { content_text: '# 会议' }, preview: null, text: '# 会议' },
    {
      name: 'an uploaded HTML page, as text',
      archive: { content_text: null },
      preview: { preview_type: 'html', content: '<p>王芳</p>' },
      text: '<p>王芳</p>',
    },
    {
      name: 'an uploaded text file',
      archive: { content_text: null },
      preview: { preview_type: 'text', content: '电话 138' },
      text: '电话 138',
    },
    {
      name: 'a binary file',
      archive: { content_text: null },
      preview: { preview_type: 'file', content: null, file_url: 'attachments/x' },
      text: null,
    },
    { name: 'before the preview has come', archive: { content_text: null }, preview: null, text: null },
  ])('$name', ({ archive, preview, text }) => expect(archiveText(archive, preview)).toBe(text));
});
