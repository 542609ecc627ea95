// A click timed by the page itself, from the click event to the frame that shows its effect
// (the harness takes a `run` that resolves with a number as that measure): a callback of the
// next animation frame runs before that frame's layout and paint, and a task queued from it
// runs after them. The driver's own steps stay outside the figure: Playwright's checks before
// a click (the target still over two animation frames, the click landing on it) wait for
// frames that a busy compositor delays, and a locator's wait polls 0, 20, 50, 100, 100 and
// then every 500 ms apart, which rounds a figure up to its next poll.

// Rests the pointer on the target and lets the hover's own transitions end before the click,
// as they would under a person's hand (endless animations, a spinner's, are not waited for).
export async function pointAt(locator) {
  await locator.scrollIntoViewIfNeeded();
  await locator.hover();
  await locator.page().waitForFunction(
    () =>
      document
        .getAnimations()
        .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
    null,
    { polling: 'raf' },
  );
}

// Starts watching for the next click and for the first element matching `selector` (holding
// `text`, when given) that has a box on the page after it.
export function watchForDrawn(page, selector, text = null, timeout = 60_000) {
  return page.evaluate(
    ({ selector, text, timeout }) => {
      const present = () =>
        [...document.querySelectorAll(selector)].some(
          (element) => element.getClientRects().length > 0 && (text === null || element.textContent.includes(text)),
        );
      window.__benchDrawn = new Promise((resolve, reject) => {
        let clickedAt = null;
        document.addEventListener('click', (event) => (clickedAt = event.timeStamp), { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (clickedAt === null || !present()) return;
          observer.disconnect();
          clearTimeout(timer);
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - clickedAt), 0));
        });
        const timer = setTimeout(() => {
          observer.disconnect();
          reject(new Error(`not drawn within ${timeout} ms: ${selector} ${text ?? ''}`));
        }, timeout);
        observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      });
    },
    { selector, text, timeout },
  );
}

// Clicks where the pointer rests and resolves with the page's own figure.
export async function clickAndTime(page) {
  await page.mouse.down();
  await page.mouse.up();
  return page.evaluate(() => window.__benchDrawn);
}
