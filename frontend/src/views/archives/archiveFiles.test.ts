import { describe, expect, it } from 'vitest';
import { buildArchiveEntry, EMPTY_ENTRY, type ArchiveEntry, type ArchiveKind } from './archiveFiles';

const file = new File(['# 你好'], '见面.md', { type: 'text/markdown' });

const UPLOAD_REFUSED = { ok: false, error: '请选择人物和档案文件。' };
const TEXT_REFUSED = { ok: false, error: '请选择人物，并填写标题和正文。' };
const upload = (title?: string, notes?: string) => ({
  ok: true,
  payload: { kind: 'upload', upload: { person_id: 3, title, notes, file } },
});

describe('buildArchiveEntry', () => {
  it.each<[string, ArchiveKind, Partial<ArchiveEntry>, unknown]>([
    ['an upload without a person', 'upload', { file }, UPLOAD_REFUSED],
    ['an upload without a file', 'upload', { person: '3' }, UPLOAD_REFUSED],
    [
      'an upload, blank title and notes: the file names it',
      'upload',
      { person: '3', file, title: ' ', notes: ' ' },
      upload(),
    ],
    ['an upload, trimmed', 'upload', { person: '3', file, title: ' 合同 ', notes: ' 原件 ' }, upload('合同', '原件')],
    ['a text without a title', 'markdown', { person: '3', body: '正文' }, TEXT_REFUSED],
    ['a text of blanks', 'markdown', { person: '3', title: '题', body: ' \n ' }, TEXT_REFUSED],
    ['a text without a person', 'markdown', { title: '题', body: '正文' }, TEXT_REFUSED],
    [
      'a text: the title trimmed, the text as written',
      'markdown',
      { person: '7', title: ' 初次见面 ', body: '  # 见面\n' },
      {
        ok: true,
        payload: { kind: 'markdown', text: { person_id: 7, title: '初次见面', content_text: '  # 见面\n' } },
      },
    ],
  ])('%s', (_name, kind, entry, expected) => {
    expect(buildArchiveEntry(kind, { ...EMPTY_ENTRY, ...entry })).toEqual(expected);
  });
});
