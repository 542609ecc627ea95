// The tags page's pure rules: the list query, the cards shown for a search, and the
// editor's form ↔ payload.
import type { Tag, TagPayload, TagQuery } from '../../api/records.generated';
import type { Built } from '../../components/ui/FormDialog';

export const DEFAULT_TAG_COLOR = '#64748b';
export const TAG_LIST_LIMIT = 300;
export const TAG_SEARCH_DELAY_MS = 160;

export interface TagForm {
  name: string;
  color: string;
  description: string;
}

export const NEW_TAG_FORM: TagForm = { name: '', color: DEFAULT_TAG_COLOR, description: '' };

export function tagListQuery(search: string): TagQuery {
  return search === '' ? { limit: TAG_LIST_LIMIT } : { q: search, limit: TAG_LIST_LIMIT };
}

// The cards for the current search text. The back end filters by name already; the same
// rule applied to the list in hand narrows the grid at once while the next answer is
// on its way. The back end's order (the workspace's) is kept: tags are not re-sorted.
export function visibleTags<T extends { name?: string | null }>(tags: readonly T[], search: string): T[] {
  if (search === '') return [...tags];
  const needle = search.toLowerCase();
  return tags.filter((tag) => (tag.name ?? '').toLowerCase().includes(needle));
}

// The grid's cards are at least this tall, their gap included, at any text size the page
// offers: counting rows by it overestimates the rows a screen holds, never underestimates.
export const TAG_CARD_ROW_MIN_PX = 150;

// How many cards fill a screen of the grid, whatever is above it: as many rows as the
// window's height holds at the smallest card, in the grid's columns (three from 1280 px
// wide, the grid's `xl`, else two).
export function firstScreenTagCount(viewport: { width: number; height: number }): number {
  const columns = viewport.width >= 1280 ? 3 : 2;
  return columns * Math.max(1, Math.ceil(viewport.height / TAG_CARD_ROW_MIN_PX));
}

// The cards drawn now: those of the first screen while the view draws its first frame,
// every card from the task after it. The cards below the screen cost the frame that shows
// the page their styles and layout (a hundred on a large workspace) and are not seen in it.
export function tagsToDraw<T>(tags: readonly T[], allDrawn: boolean, firstScreen: number): readonly T[] {
  return allDrawn || tags.length <= firstScreen ? tags : tags.slice(0, firstScreen);
}

export function formFromTag(tag: Tag | null): TagForm {
  if (!tag) return { ...NEW_TAG_FORM };
  return { name: tag.name ?? '', color: tag.color ?? DEFAULT_TAG_COLOR, description: tag.description ?? '' };
}

// The page's save: name trimmed, a blank description sent as null; the colour and the
// description are always sent.
export function pageTagPayload(form: TagForm): Built<Required<TagPayload>> {
  const name = form.name.trim();
  if (name === '') return { ok: false, error: '标签名称不能为空。' };
  const description = form.description.trim();
  return { ok: true, payload: { name, color: form.color, description: description === '' ? null : description } };
}

export function tagFormDirty(form: TagForm, initial: TagForm): boolean {
  return form.name !== initial.name || form.color !== initial.color || form.description !== initial.description;
}
