// One row of the persons list: who, when last and next, how to reach them, tags and the
// row's own actions.
import { memo } from 'react';
import { CheckSquare, Pencil, Square, Star, Trash2 } from 'lucide-react';
import { ContactActions } from '../../components/entities/ContactActions';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import type { PersonListItem, PersonRow as PersonRowRecord } from '../../api/records';
import { TagChips } from '../../components/entities/TagChips';
import { followUpTexts, IDENTITY_UNSET, identityLine, shortDate } from './listRules';

export interface PersonRowProps {
  person: PersonRowRecord;
  organizationName: string | null;
  locale: string;
  selected: boolean;
  highlighted: boolean;
  onOpen: (id: number) => void;
  onToggle: (id: number) => void;
  onEdit: (id: number) => void;
  onDelete: (person: PersonListItem) => void;
}

export const PersonRow = memo(function PersonRow({
  person,
  organizationName,
  locale,
  selected,
  highlighted,
  onOpen,
  onToggle,
  onEdit,
  onDelete,
}: PersonRowProps) {
  const last = shortDate(person.last_contact_at, locale);
  const next = followUpTexts(person, locale);
  const tags = person.tags ?? [];
  const identity = identityLine(person, organizationName);
  const iconButton =
    'inline-flex h-8 w-8 items-center justify-center rounded-lg text-ink-500 hover:bg-paper-100 hover:text-ink-950';
  return (
    <li
      tabIndex={0}
      data-person-id={person.id}
      aria-current={highlighted ? 'true' : undefined}
      className={`person-row interactive-surface flex cursor-pointer flex-col gap-3 rounded-2xl border px-4 py-3 outline-none transition focus-visible:ring-2 focus-visible:ring-moss-500 md:flex-row md:items-center ${
        highlighted ? 'border-blue-300 bg-blue-50/40' : 'border-paper-200 bg-white'
      }`}
      onClick={() => onOpen(person.id)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) onOpen(person.id);
      }}
    >
      <div className="flex min-w-0 flex-1 items-start gap-3">
        <PersonAvatar name={person.name} avatar={person.avatar} size="md" selected={highlighted} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="person-row-name truncate text-sm font-semibold text-ink-950" translate="no">
              {person.name}
            </span>
            {person.is_starred ? (
              <Star className="h-3.5 w-3.5 fill-amber-400 text-amber-400" aria-label="标星" />
            ) : null}
            {person.relationship_type ? (
              <span className="rounded-full bg-paper-100 px-2 py-0.5 text-[11px] text-ink-600" translate="no">
                {person.relationship_type}
              </span>
            ) : null}
          </div>
          <p className="truncate text-xs text-ink-500" translate={identity === IDENTITY_UNSET ? undefined : 'no'}>
            {identity}
          </p>
          <p className="mt-0.5 flex flex-wrap gap-x-3 text-xs text-ink-400">
            <span>{last ? `最近 ${last}` : '未联系'}</span>
            {next.map((text) => (
              <span key={text}>{text}</span>
            ))}
          </p>
          <ContactActions contacts={person} compact stopPropagation />
        </div>
      </div>
      {tags.length > 0 ? (
        <div className="flex flex-wrap items-center gap-1 md:max-w-[220px]">
          <TagChips tags={tags.slice(0, 4)} />
          {tags.length > 4 ? (
            <span className="rounded-full bg-paper-100 px-2 py-0.5 text-[11px] text-ink-500">+{tags.length - 4}</span>
          ) : null}
        </div>
      ) : null}
      <div className="flex shrink-0 items-center gap-1" onClick={(event) => event.stopPropagation()}>
        <button
          type="button"
          title={selected ? '取消选择' : '选择人物'}
          aria-label={selected ? `取消选择${person.name}` : `选择${person.name}`}
          aria-pressed={selected}
          className={iconButton}
          onClick={() => onToggle(person.id)}
        >
          {selected ? <CheckSquare className="h-4 w-4 text-blue-600" /> : <Square className="h-4 w-4" />}
        </button>
        <button
          type="button"
          title="编辑人物"
          aria-label={`编辑${person.name}`}
          className={iconButton}
          onClick={() => onEdit(person.id)}
        >
          <Pencil className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="删除人物"
          aria-label={`删除${person.name}`}
          className={`${iconButton} hover:!text-rose-600`}
          onClick={() => onDelete(person)}
        >
          <Trash2 className="h-4 w-4" />
        </button>
      </div>
    </li>
  );
});
