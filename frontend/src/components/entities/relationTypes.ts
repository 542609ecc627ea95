// The relationship types the pickers offer. A relationship's type is free text, and the
// workspace's own list of relationship types (managed on the persons page) is what the
// pickers suggest: exactly those names, never words the list does not hold, so the
// management dialog and every picker say the same thing. A type not in the list (one
// typed by hand, or stored on an older record) stays choosable as written.

export const NO_RELATION_TYPES = '还没有关系类型。';

// The names of the stored types, trimmed, blanks and repeats dropped, in the list's order.
export function relationTypeNames(types: readonly { name?: string | null }[] | null | undefined): string[] {
  const out: string[] = [];
  for (const type of types ?? []) {
    const name = (type.name ?? '').trim();
    if (name !== '' && !out.includes(name)) out.push(name);
  }
  return out;
}
