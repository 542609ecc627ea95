// The top bar's search: what it asks of the four lists its placeholder names (persons,
// organizations, tags, contact records), the options it offers from their answers, in the
// placeholder's order, and how the arrow keys move through them.
import type { Interaction, OrganizationBrief, PersonListItem, Tag } from '../api/records';

export type SearchKind = 'person' | 'organization' | 'tag' | 'interaction';

// Each group's heading, in the order the groups are shown.
export const SEARCH_GROUPS: readonly (readonly [SearchKind, string])[] = [
  ['person', '人物'],
  ['organization', '组织'],
  ['tag', '标签'],
  ['interaction', '联系记录'],
];

// Options per group: enough to find by a few letters, few enough to see at a glance.
export const GLOBAL_SEARCH_LIMIT = 5;
// As the persons list waits after the last key.
export const GLOBAL_SEARCH_DELAY_MS = 180;

export interface SearchAnswers {
  persons: readonly PersonListItem[];
  organizations: readonly OrganizationBrief[];
  tags: readonly Tag[];
  interactions: readonly Interaction[];
}

export interface SearchOption {
  key: string;
  kind: SearchKind;
  id: number;
  // What the user wrote: the name or the title.
  label: string;
  // What the user wrote besides, shown after the label (an organization, a title, names).
  detail: string[];
  // A tag's colour.
  color: string | null;
  // A contact record's moment, formatted by the view.
  occurredAt: string | null;
  // The contact record itself, opened in its dialog.
  interaction: Interaction | null;
}

const filled = (values: readonly (string | null | undefined)[]) =>
  values.filter((value): value is string => typeof value === 'string' && value.trim() !== '');

function option(kind: SearchKind, id: number, label: string, extra: Partial<SearchOption> = {}): SearchOption {
  return {
    key: `${kind}-${id}`,
    kind,
    id,
    label,
    detail: [],
    color: null,
    occurredAt: null,
    interaction: null,
    ...extra,
  };
}

export function searchOptions(answers: SearchAnswers): SearchOption[] {
  return [
    ...answers.persons.map((person) =>
      option('person', person.id, person.name, { detail: filled([person.organization?.name, person.title]) }),
    ),
    ...answers.organizations.map((organization) =>
      option('organization', organization.id, organization.name, {
        detail: filled([organization.type, organization.region]),
      }),
    ),
    ...answers.tags.map((tag) => option('tag', tag.id, tag.name, { color: tag.color || null })),
    ...answers.interactions.map((interaction) =>
      option('interaction', interaction.id, interaction.title, {
        detail: filled(interaction.persons.map((person) => person.name)),
        occurredAt: interaction.occurred_at,
        interaction,
      }),
    ),
  ];
}

// The option made active by a key, from `active` (-1: none) among `count`; null when the key
// does not move.
export function movedActive(key: string, active: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return active < 0 || active >= count - 1 ? 0 : active + 1;
    case 'ArrowUp':
      return active <= 0 ? count - 1 : active - 1;
    default:
      return null;
  }
}
