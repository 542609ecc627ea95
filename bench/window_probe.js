// The page's speed as the page itself times it, the same script in the program's window
// (WebKitGTK, run by the window's probe as route_walk.js is) and in Chromium
// (bench/window_bench.mjs): each figure is taken by the page's own clock, and the longest
// task is the longest gap of a heartbeat that runs every few milliseconds, as neither
// engine reports long tasks alike. Lines go to `window.__kwWalk` as "figure NAME VALUE".
(() => {
  if (window.__kwWalk) return 'running';
  if (localStorage.getItem('kithward:onboarding-completed') !== 'true') {
    localStorage.setItem('kithward:onboarding-completed', 'true');
    localStorage.setItem('kithward:shortcut-hint-shown', 'true');
    window.location.reload();
    return 'reloading';
  }
  const extraStyle = '__EXTRA_STYLE__';
  // The parts of the walk to run (bench/window_bench.mjs --parts): all when empty.
  const parts = '__PARTS__';
  const part = (name) => !parts || parts.split(',').includes(name);
  if (extraStyle) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: extraStyle }));
  const walk = { done: false, lines: [] };
  window.__kwWalk = walk;
  const figure = (name, value) => walk.lines.push(`figure ${name} ${Math.round(value)}`);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Resolves after the next frame has been laid out and painted.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  async function until(test, ms = 120000) {
    const start = performance.now();
    while (!test()) {
      if (performance.now() - start > ms) throw new Error('not within time');
      await sleep(10);
    }
  }

  // The heartbeat: the longest gap between its beats since `reset`.
  let longest = 0;
  let last = performance.now();
  const beat = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    setTimeout(beat, 5);
  };
  beat();
  const resetLongest = () => {
    longest = 0;
    last = performance.now();
  };

  const go = (route) => {
    window.history.pushState(null, '', `/${route}`);
    window.dispatchEvent(new PopStateEvent('popstate'));
  };
  const section = (route) => document.querySelector(`[data-testid="route-${route}"]`);
  const graph = () => section('graph')?.querySelector('[data-testid="graph-canvas"]');
  const drawn = (route) => {
    const own = section(route);
    if (!own) return false;
    if (route === 'graph') return Number(graph()?.dataset.drawnNodes) > 0;
    const heading = own.querySelector('h1, h2');
    return Boolean(heading) && own.innerText.trim().length > 40 && !own.querySelector('.animate-spin');
  };
  const key = (name) => {
    const options = { key: name, bubbles: true, cancelable: true };
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', options));
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keyup', options));
  };
  const dialog = () => document.querySelector('[role="dialog"]');

  async function visit(route, name) {
    resetLongest();
    const start = performance.now();
    go(route);
    await until(() => drawn(route));
    await painted();
    figure(`${name}.drawn_ms`, performance.now() - start);
    figure(`${name}.longest_task_ms`, longest);
  }

  async function openDialog(name, open) {
    await sleep(300);
    resetLongest();
    const start = performance.now();
    open();
    await until(() => dialog()?.innerText.trim().length > 10, 10000);
    await painted();
    figure(`dialog.${name}.open_ms`, performance.now() - start);
    key('Escape');
    await until(() => !dialog(), 10000);
  }

  // Scrolls the persons list's scroller by a step per frame for two seconds.
  async function scrollPersons() {
    const list = document.querySelector('[data-testid="persons-list"]');
    let scroller = list?.parentElement;
    while (scroller && !(scroller.scrollHeight > scroller.clientHeight + 20 && /(auto|scroll)/.test(getComputedStyle(scroller).overflowY)))
      scroller = scroller.parentElement;
    scroller = scroller ?? document.scrollingElement;
    scroller.scrollTop = 0;
    await painted();
    const gaps = [];
    let previous = performance.now();
    const end = previous + 2000;
    let down = true;
    while (performance.now() < end) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      gaps.push(now - previous);
      previous = now;
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2) down = false;
      if (scroller.scrollTop <= 0) down = true;
      scroller.scrollTop += down ? 40 : -40;
    }
    const sorted = [...gaps].sort((a, b) => a - b);
    figure('persons.scroll_fps', 1000 / sorted[Math.floor(sorted.length / 2)]);
    figure('persons.scroll_frames_per_s', gaps.length / 2);
  }

  async function run() {
    await until(() => document.querySelector('.app-shell'));
    // The moment the program's process started (Date.now() in ms), written here by the
    // window's probe; an upper bound when today was drawn before the page's first answer
    // had come, as the probe starts only then. Chromium's run has none.
    const launched = Number('__LAUNCHED_AT__');
    await until(() => drawn('today'));
    if (Number.isFinite(launched)) figure('today.from_launch_ms', Date.now() - launched);
    if ('__ONLY_LAUNCH__' === true) return;
    await visit('today', 'today.first');
    if (part('clicks')) {
      for (const round of [1, 2, 3]) {
        for (const route of ['persons', 'interactions', 'reminders', 'tags', 'today']) await visit(route, `click.${route}.${round}`);
      }
    }
    await visit('persons', 'persons');
    if (part('scroll')) await scrollPersons();
    if (part('dialogs')) {
      await openDialog('quick_record', () => key('i'));
      await openDialog('settings', () =>
        [...document.querySelectorAll('button')]
          .find((b) => ['设置', 'Settings'].includes(b.getAttribute('aria-label')) || ['设置', 'Settings'].includes(b.textContent.trim()))
          .click(),
      );
    }
    if (!part('graph')) return;
    resetLongest();
    const start = performance.now();
    go('graph');
    await until(() => drawn('graph'));
    figure('graph.first_nodes_ms', performance.now() - start);
    figure('graph.longest_task_to_first_nodes_ms', longest);
    await until(() => graph()?.dataset.settled === 'true', 300000);
    figure('graph.laid_out_ms', performance.now() - start);
    figure('graph.longest_task_ms', longest);
  }

  run()
    .catch((error) => walk.lines.push(`FAIL probe: ${error.message ?? error}`))
    .finally(() => {
      walk.done = true;
    });
  return 'started';
})();
