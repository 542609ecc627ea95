// Which option a key moves to in a list operated by the keyboard (a listbox, a row of
// cards): the arrows step and stop at the ends, Home and End jump there. Without a current
// option (-1) any move lands on the first one. `null`: the key moves nothing.
export type ListKey = 'ArrowDown' | 'ArrowUp' | 'ArrowRight' | 'ArrowLeft' | 'Home' | 'End';

export function nextListIndex(key: string, index: number, count: number, vertical = true): number | null {
  if (count <= 0) return null;
  const forward = vertical ? 'ArrowDown' : 'ArrowRight';
  const backward = vertical ? 'ArrowUp' : 'ArrowLeft';
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (key !== forward && key !== backward) return null;
  if (index < 0 || index >= count) return 0;
  return key === forward ? Math.min(index + 1, count - 1) : Math.max(index - 1, 0);
}
