import { describe, expect, it } from 'vitest';
import { emptyTag } from '../../api/recordFixtures';
import {
  firstScreenTagCount,
  formFromTag,
  NEW_TAG_FORM,
  pageTagPayload,
  tagFormDirty,
  tagListQuery,
  tagsToDraw,
  visibleTags,
} from './tagsRules';

const tags = ['Work', '家人', 'homework', '同事', 'Networking'].map((name, index) => ({
  id: index + 1,
  name,
  color: '#64748b',
  description: null,
}));

describe('tags page', () => {
  it.each([
    ['', { limit: 300 }],
    ['wo', { q: 'wo', limit: 300 }],
    [' ', { q: ' ', limit: 300 }],
  ])('query for %j', (search, expected) => expect(tagListQuery(search)).toEqual(expected));

  it.each([
    ['', ['Work', '家人', 'homework', '同事', 'Networking']],
    ['WOR', ['Work', 'homework', 'Networking']],
    ['家', ['家人']],
    ['zzz', []],
  ])('cards shown for %j keep the workspace order', (search, names) => {
    expect(visibleTags(tags, search).map((t) => t.name)).toEqual(names);
  });

  it.each([
    // The program's window (1280 x 900): three columns of six rows.
    [{ width: 1280, height: 900 }, 18],
    [{ width: 1279, height: 900 }, 12],
    [{ width: 1920, height: 1080 }, 24],
    // A row only partly on the screen counts.
    [{ width: 1024, height: 151 }, 4],
    [{ width: 800, height: 0 }, 2],
  ])('a screen of %j holds at most %i cards', (viewport, count) => {
    expect(firstScreenTagCount(viewport)).toBe(count);
  });

  it.each([
    [5, false, 3, 3],
    [5, true, 3, 5],
    [3, false, 3, 3],
    [0, false, 3, 0],
  ])('of %i cards, with the rest drawn %s and %i on a screen, %i are drawn', (count, allDrawn, firstScreen, drawn) => {
    const all = tags.slice(0, count);
    const shown = tagsToDraw(all, allDrawn, firstScreen);
    expect(shown).toEqual(all.slice(0, drawn));
  });

  it.each([
    [
      { name: '  客户 ', color: '#64748b', description: '  ' },
      { ok: true, payload: { name: '客户', color: '#64748b', description: null } },
    ],
    [
      { name: '客户', color: '#ff0000', description: ' 重要 ' },
      { ok: true, payload: { name: '客户', color: '#ff0000', description: '重要' } },
    ],
    [
      { ...NEW_TAG_FORM, name: '新' },
      { ok: true, payload: { name: '新', color: '#64748b', description: null } },
    ],
    [
      { name: '   ', color: '#64748b', description: 'x' },
      { ok: false, error: '标签名称不能为空。' },
    ],
  ])('payload of %j', (form, expected) => expect(pageTagPayload(form)).toEqual(expected));

  it('edits start from the tag, and only changes make the form dirty', () => {
    const form = formFromTag({ ...emptyTag(), id: 1, name: 'A', color: '#111111' });
    expect(form).toEqual({ name: 'A', color: '#111111', description: '' });
    expect(tagFormDirty(form, { ...form })).toBe(false);
    expect(tagFormDirty({ ...form, color: '#222222' }, form)).toBe(true);
  });
});
