// Small chips naming a person's (or a project's) tags, tinted with each tag's colour.
import type { TagItem } from '../../api/records.generated';
import { tagTint } from '../../lib/tagColor';

export type TagChip = Pick<TagItem, 'id' | 'name'> & Partial<Pick<TagItem, 'color'>>;

export function TagChips({ tags, onOpenTag }: { tags: readonly TagChip[]; onOpenTag?: (id: number) => void }) {
  if (tags.length === 0) return null;
  return (
    <div className="tag-chips flex flex-wrap gap-1">
      {tags.map((tag) => {
        const className = 'inline-flex items-center rounded-full px-2 py-0.5 text-[11px] font-medium';
        const style = tagTint(tag.color);
        const plain = style ? ' tag-tint' : ' bg-paper-100 text-ink-600';
        return onOpenTag ? (
          <button
            key={tag.id}
            type="button"
            className={`${className}${plain} hover:opacity-80`}
            style={style}
            translate="no"
            onClick={(event) => {
              event.stopPropagation();
              onOpenTag(tag.id);
            }}
          >
            {tag.name}
          </button>
        ) : (
          <span key={tag.id} className={`${className}${plain}`} style={style} translate="no">
            {tag.name}
          </span>
        );
      })}
    </div>
  );
}
