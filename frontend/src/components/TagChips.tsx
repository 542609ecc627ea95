// Small chips naming a person's (or a project's) tags, tinted with each tag's colour.
export interface TagChip {
  id: number;
  name: string;
  color?: string | null;
}

// The hex alpha suffix needs six digits, so #rgb is spelled out first. A colour of the form #rgb or #rrggbb; anything else draws the chip untinted.
function tint(color: string | null | undefined): { backgroundColor: string; color: string } | undefined {
  const value = (color ?? '').trim();
  if (!/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(value)) return undefined;
  const full = value.length === 4 ? `#${[...value.slice(1)].map((c) => c + c).join('')}` : value;
  return { backgroundColor: `${full}20`, color: full };
}

export function TagChips({ tags, onOpenTag }: { tags: readonly TagChip[]; onOpenTag?: (id: number) => void }) {
  if (tags.length === 0) return null;
  return (
    <div className="tag-chips flex flex-wrap gap-1">
      {tags.map((tag) => {
        const className = 'inline-flex items-center rounded-full px-2 py-0.5 text-[11px] font-medium';
        const style = tint(tag.color);
        const plain = style ? '' : ' bg-paper-100 text-ink-600';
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
