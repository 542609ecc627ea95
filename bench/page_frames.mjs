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

// Starts watching, in the page, for the next click and for the frame that first shows more
// elements matching `selector` (holding `text`, when given) than there are now, a new one with a
// box on the page: a dialog or drawer that opens, further rows of a list. Only `within` is
// observed. The observer only counts matching elements; whether a new one has a box is asked
// after the frame, and the time is taken before asking: asking in the observer would force a
// layout at every change, and rows drawn only when on screen can cost more to ask than the
// frame did.
export function watchForDrawn(page, selector, { text = null, within = 'body', timeout = 60_000 } = {}) {
  return page.evaluate(
    ({ selector, text, within, timeout }) => {
      const matching = () =>
        [...document.querySelectorAll(selector)].filter((element) => text === null || element.textContent.includes(text));
      const before = matching().length;
      window.__benchDrawn = new Promise((resolve, reject) => {
        let clickedAt = null;
        let waiting = false;
        document.addEventListener('click', (event) => (clickedAt = event.timeStamp), { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (clickedAt === null || waiting || matching().length <= before) return;
          waiting = true;
          requestAnimationFrame(() =>
            setTimeout(() => {
              const ms = performance.now() - clickedAt;
              waiting = false;
              if (!matching().slice(before).some((element) => element.getClientRects().length > 0)) return;
              observer.disconnect();
              clearTimeout(timer);
              resolve(ms);
            }, 0),
          );
        });
        const timer = setTimeout(() => {
          observer.disconnect();
          reject(new Error(`not drawn within ${timeout} ms: ${selector} ${text ?? ''}`));
        }, timeout);
        observer.observe(document.querySelector(within), { childList: true, subtree: true, characterData: true, attributes: true });
      });
    },
    { selector, text, within, timeout },
  );
}

// Clicks where the pointer rests and resolves with the page's own figure.
export async function clickAndTime(page) {
  await page.mouse.down();
  await page.mouse.up();
  return page.evaluate(() => window.__benchDrawn);
}
