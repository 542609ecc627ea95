// The page in the program's own window, walked as a user would: every route, the quick
// record and the settings dialogs, and a move away from the graph right after it opened.
// window_routes.sh has the window's probe run this file in the page; the probe reads
// `window.__kwWalk` until `done` and prints its lines. A failure is a line that starts
// with "FAIL"; script errors and unhandled rejections seen during the walk are failures.
(() => {
  if (window.__kwWalk) return 'running';
  // A fresh window shows the onboarding first: taken as seen, then the page is loaded
  // again and the probe starts this walk anew.
  if (localStorage.getItem('kithward:onboarding-completed') !== 'true') {
    localStorage.setItem('kithward:onboarding-completed', 'true');
    localStorage.setItem('kithward:shortcut-hint-shown', 'true');
    window.location.reload();
    return 'reloading';
  }
  const walk = { done: false, lines: [] };
  window.__kwWalk = walk;
  const say = (line) => walk.lines.push(line);
  const failed = (line) => say(`FAIL ${line}`);

  const errors = [];
  window.addEventListener('error', (event) => errors.push(`script error: ${event.message}`));
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    errors.push(`unhandled rejection: ${(reason && (reason.stack || reason.message)) || reason}`);
  });

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(test, ms, what) {
    const start = performance.now();
    for (;;) {
      const value = test();
      if (value) return value;
      if (performance.now() - start > ms) throw new Error(`${what}: not within ${ms} ms`);
      await sleep(40);
    }
  }

  // The page's workers, made through this wrapper: while `holding` is set, what a new worker
  // answers is withheld from the page, so that a layout made in a worker stays unfinished
  // for as long as the walk wants.
  const RealWorker = window.Worker;
  const held = { holding: false, workers: 0 };
  if (RealWorker) {
    window.Worker = class extends RealWorker {
      constructor(...args) {
        super(...args);
        if (!held.holding) return;
        held.workers += 1;
        // Listeners run in the order they were added: this one, added first, keeps the
        // answer from the page's own `onmessage` and listeners.
        this.addEventListener('message', (event) => event.stopImmediatePropagation());
      }
    };
  }

  const ROUTES = ['today', 'persons', 'graph', 'interactions', 'profile', 'tags', 'archives', 'reminders', 'projects'];

  function go(route) {
    window.history.pushState(null, '', `/${route}`);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }

  // The route's own section, with content of its own (the graph: nodes drawn on its canvas,
  // not the canvas alone, which stands long before them; other routes: a heading and text),
  // and no error panel.
  function drawn(route) {
    const section = document.querySelector(`[data-testid="route-${route}"]`);
    if (!section) return false;
    if (['页面加载失败', 'The page failed to load'].includes(section.querySelector('[role="alert"] h2')?.textContent)) {
      throw new Error(`${route}: the page failed to load`);
    }
    if (route === 'graph') {
      const container = section.querySelector('[data-testid="graph-canvas"]');
      const canvas = container?.querySelector('canvas');
      return Boolean(canvas) && canvas.width > 0 && canvas.height > 0 && Number(container.dataset.drawnNodes) > 0;
    }
    const heading = section.querySelector('h1, h2');
    return Boolean(heading) && section.innerText.trim().length > 40;
  }

  // The settings button of the sidebar, open or collapsed, in either language.
  function settingsButton() {
    const names = ['设置', 'Settings'];
    const button = [...document.querySelectorAll('button')].find(
      (candidate) =>
        names.includes(candidate.getAttribute('aria-label')) || names.includes(candidate.textContent.trim()),
    );
    if (!button) throw new Error('no settings button in the sidebar');
    return button;
  }

  function key(name) {
    const options = { key: name, bubbles: true, cancelable: true };
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', options));
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keyup', options));
  }

  const dialog = () => document.querySelector('[role="dialog"]');

  // The elements of a dialog's layer that blur what lies behind them: the engine composites
  // such a blur anew on every frame while the dialog shows.
  const blurring = (layer) =>
    [layer, ...layer.querySelectorAll('*')].filter((element) => {
      const style = getComputedStyle(element);
      return (style.backdropFilter || style.webkitBackdropFilter || 'none') !== 'none';
    });

  async function openAndClose(name, open) {
    open();
    const shown = await until(dialog, 5000, `${name} dialog`);
    if (shown.innerText.trim().length < 10) failed(`${name}: the dialog is empty`);
    // Without a graphics processor (the program marks the root so) a blur costs hundreds of
    // ms a frame: no dialog may ask for one there.
    const software = document.documentElement.dataset.painting === 'software';
    const blurred = blurring(shown).length;
    if (software && blurred > 0) failed(`${name}: ${blurred} element(s) blur the page behind, painting in software`);
    key('Escape');
    await until(() => !dialog(), 5000, `${name} dialog closing on Escape`);
    say(`dialog ${name}: opened and closed${software ? ', painting in software without a blur' : ''}`);
  }

  async function run() {
    await until(() => document.querySelector('.app-shell'), 30000, 'the page frame');
    for (const route of ROUTES) {
      const start = performance.now();
      go(route);
      try {
        await until(() => drawn(route), 20000, route);
        say(`route ${route}: drawn in ${Math.round(performance.now() - start)} ms`);
      } catch (error) {
        failed(String(error.message ?? error));
      }
    }

    // Leaving the graph while its layout still runs must not wait for the layout: with the
    // layout's answers withheld (it never ends), the next route still takes the graph's
    // place. The time it took is printed (the benchmark's walk on L reads it), not judged.
    held.holding = true;
    try {
      go('graph');
      await until(
        () => held.workers > 0 && document.querySelector('[data-testid="graph-progress"]'),
        10000,
        'the graph laid out in a worker',
      );
      const canvas = document.querySelector('[data-testid="route-graph"] [data-testid="graph-canvas"]');
      const leaving = performance.now();
      go('reminders');
      await until(
        () => !document.querySelector('[data-testid="route-graph"]') && document.querySelector('[data-testid="route-reminders"]'),
        10000,
        'the next route after the graph, its layout unfinished',
      );
      const took = Math.round(performance.now() - leaving);
      if (canvas?.dataset.settled) failed('leaving the graph: its layout ended, though its answers were withheld');
      else say(`leaving the graph: the next route in place in ${took} ms, the layout unfinished`);
      await until(() => drawn('reminders'), 20000, 'reminders after the graph');
    } catch (error) {
      failed(String(error.message ?? error));
    } finally {
      held.holding = false;
    }

    try {
      await openAndClose('quick record', () => key('i'));
      await openAndClose('settings', () => settingsButton().click());
    } catch (error) {
      failed(String(error.message ?? error));
    }
  }

  run()
    .catch((error) => failed(`walk: ${error.message ?? error}`))
    .finally(() => {
      for (const error of errors) failed(error);
      walk.done = true;
    });
  return 'started';
})();
