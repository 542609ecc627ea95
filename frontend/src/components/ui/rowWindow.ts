// Which rows of a scrolled list of equal-height rows are drawn: those in view and `overscan`
// more on each side, so a list of thousands draws a few dozen and scrolling shows no gap.
export interface RowWindow {
  // The rows from `first` up to, not including, `last`.
  first: number;
  last: number;
}

export function rowWindow(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  count: number,
  overscan: number,
): RowWindow {
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / rowHeight) - overscan));
  const last = Math.min(count, Math.max(first, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan));
  return { first, last };
}
