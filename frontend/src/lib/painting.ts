// Whether the engine paints the page in software: the window without a graphics processor
// marks the root element data-painting="software" before the page's scripts run. There a
// frame is costly enough that a view shows its first answers a part at a time, a frame
// each; a browser tab (also the bench's Chromium, painting in software on several threads)
// lays out and paints the same parts in one frame sooner than in two.
export function paintsInSoftware(
  root: { getAttribute(name: string): string | null } = document.documentElement,
): boolean {
  return root.getAttribute('data-painting') === 'software';
}
