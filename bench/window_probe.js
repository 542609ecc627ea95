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
  // A stretch of the walk whose CPU time the runner reads from the engine's processes
  // (the figure NAME.cpu_ms, per one of `count`): from and to, in Date.now() ms.
  const phase = (name, from, count) => walk.lines.push(`phase ${name} ${from} ${Date.now()} ${count}`);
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
    const from = Date.now();
    const start = performance.now();
    go(route);
    await until(() => drawn(route));
    await painted();
    figure(`${name}.drawn_ms`, performance.now() - start);
    figure(`${name}.longest_task_ms`, longest);
    phase(name, from, 1);
  }

  async function openDialog(name, open) {
    await sleep(300);
    resetLongest();
    const from = Date.now();
    const start = performance.now();
    open();
    await until(() => dialog()?.innerText.trim().length > 10, 10000);
    await painted();
    figure(`dialog.${name}.open_ms`, performance.now() - start);
    phase(`dialog.${name}`, from, 1);
    key('Escape');
    await until(() => !dialog(), 10000);
  }

  // The quick record, then the settings: figures dialog.NAME<suffix>.open_ms.
  async function openDialogs(suffix) {
    await openDialog(`quick_record${suffix}`, () => key('i'));
    await openDialog(`settings${suffix}`, () =>
      [...document.querySelectorAll('button')]
        .find((b) => ['设置', 'Settings'].includes(b.getAttribute('aria-label')) || ['设置', 'Settings'].includes(b.textContent.trim()))
        .click(),
    );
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
    const from = Date.now();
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
    // Per frame: less swayed than the frame rate by what else the machine runs.
    phase('persons.scroll_frame', from, gaps.length);
  }

  async function run() {
    await until(() => document.querySelector('.app-shell'));
    // The moment the program's process started (Date.now() in ms), written here by the
    // window's probe; an upper bound when today was drawn before the page's first answer
    // had come, as the probe starts only then. Chromium's run has none.
    const launched = Number('__LAUNCHED_AT__');
    // Today is drawn from the launch when its counts are: the page is laid out before its
    // overview comes, with a dash in place of each count.
    const counted = () => {
      const counts = [...(section('today')?.querySelectorAll('[data-stat]') ?? [])];
      return counts.length > 0 && counts.every((count) => /\d/.test(count.textContent));
    };
    await until(() => drawn('today') && counted());
    if (Number.isFinite(launched)) figure('today.from_launch_ms', Date.now() - launched);
    if ('__ONLY_LAUNCH__' === true) {
      // The window launched again with its home kept: the dialogs as they open on a later
      // launch, with the compositor's programs that Mesa compiled on the first launch
      // (software OpenGL, without a GPU) read from its cache in XDG_CACHE_HOME.
      if ('__RELAUNCH_DIALOGS__' === true && part('dialogs')) {
        // After the start's own loads, as the first launch's walk opens them.
        await sleep(3000);
        await openDialogs('.relaunch');
      }
      return;
    }
    await visit('today', 'today.first');
    if (part('clicks')) {
      for (const round of [1, 2, 3]) {
        for (const route of ['persons', 'interactions', 'reminders', 'tags', 'today']) await visit(route, `click.${route}.${round}`);
      }
    }
    await visit('persons', 'persons');
    if (part('scroll')) await scrollPersons();
    if (part('dialogs')) await openDialogs('');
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
    await graphMoves('graph');
    await drawAll();
  }

  // Frames that showed the graph moved per second, while the view is dragged, the wheel
  // turned over it, or its busiest node dragged, one input event a frame (as a pointer
  // sends them) for about a second each, on the fitted view. A frame counts when the
  // network drew, the canvas showed its picture moved, or the canvas drew a frame of its own.
  async function graphMoves(name) {
    const element = graph();
    const network = element.graphNetwork;
    const target = element.querySelector('canvas');
    network.fit();
    await sleep(600);
    const box = element.getBoundingClientRect();
    let empty = { x: 40, y: box.height - 40 };
    for (let y = box.height - 40; y > 40 && network.getNodeAt(empty); y -= 37) empty = { x: 40 + (y % 200), y };
    const send = (type, at, buttons) =>
      target.dispatchEvent(
        new PointerEvent(type, {
          bubbles: true,
          cancelable: true,
          pointerId: 1,
          pointerType: 'mouse',
          isPrimary: true,
          clientX: box.left + at.x,
          clientY: box.top + at.y,
          buttons,
          button: 0,
        }),
      );
    const counted = async (steps, step) => {
      let frames = 0;
      let drew = false;
      let counting = true;
      let transform = target.style.transform;
      let own = element.graphFrames ?? 0;
      const mark = () => {
        drew = true;
      };
      network.on('afterDrawing', mark);
      const tick = () => {
        const nowOwn = element.graphFrames ?? 0;
        if (drew || target.style.transform !== transform || nowOwn !== own) frames += 1;
        drew = false;
        transform = target.style.transform;
        own = nowOwn;
        if (counting) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      resetLongest();
      const t0 = performance.now();
      for (let i = 1; i <= steps; i++) {
        step(i);
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      }
      const ms = performance.now() - t0;
      counting = false;
      network.off('afterDrawing', mark);
      return { fps: (1000 * frames) / ms, longest };
    };
    send('pointerdown', empty, 1);
    const pan = await counted(60, (i) => send('pointermove', { x: empty.x + 4 * i, y: empty.y - 3 * i }, 1));
    send('pointerup', { x: empty.x + 240, y: empty.y - 180 }, 0);
    figure(`${name}.pan_fps`, pan.fps);
    figure(`${name}.pan_longest_task_ms`, pan.longest);
    await sleep(600);
    network.fit();
    await sleep(600);
    const wheel = await counted(40, (i) =>
      target.dispatchEvent(
        new WheelEvent('wheel', {
          bubbles: true,
          cancelable: true,
          clientX: box.left + box.width / 2,
          clientY: box.top + box.height / 2,
          deltaY: i <= 20 ? -60 : 60,
          deltaMode: 0,
        }),
      ),
    );
    figure(`${name}.zoom_fps`, wheel.fps);
    figure(`${name}.zoom_longest_task_ms`, wheel.longest);
    await sleep(600);
    network.fit();
    await sleep(600);
    // The busiest node on screen, pointed at where the network finds it.
    let best = null;
    let most = -1;
    for (const id of network.body.nodeIndices) {
      const count = element.graphDegree?.(id) ?? network.getConnectedEdges(id).length;
      if (count > most) {
        most = count;
        best = id;
      }
    }
    const place = network.canvasToDOM(network.getPosition(best));
    if (network.getNodeAt(place) !== undefined) {
      send('pointerdown', place, 1);
      const drag = await counted(60, (i) => send('pointermove', { x: place.x + 3 * i, y: place.y + 2 * i }, 1));
      send('pointerup', { x: place.x + 180, y: place.y + 120 }, 0);
      figure(`${name}.node_drag_fps`, drag.fps);
      figure(`${name}.node_drag_longest_task_ms`, drag.longest);
    } else {
      walk.lines.push(`FAIL probe: no node under the busiest node's place`);
    }
    await sleep(600);
  }

  // "绘制全部" where the graph is drawn from its most connected part: all nodes drawn and
  // laid out, the longest task meanwhile, and the longest spell without the progress shown.
  async function drawAll() {
    const button = (labels) =>
      [...document.querySelectorAll('.graph-toolbar button')].find((b) => labels.includes(b.textContent.trim()));
    const all = button(['绘制全部', 'Draw all']);
    if (!all) return;
    const build = Number(graph().dataset.build);
    let seen = performance.now();
    let missing = 0;
    let watching = true;
    const watch = () => {
      const now = performance.now();
      // The line leaves once the graph is laid out: this watch may come between the two.
      if (graph()?.dataset.settled === 'true' && Number(graph().dataset.build) > build) return;
      if (document.querySelector('[data-testid="graph-progress"]')) seen = now;
      else missing = Math.max(missing, now - seen);
      if (watching) setTimeout(watch, 20);
    };
    resetLongest();
    const start = performance.now();
    all.click();
    watch();
    await until(() => Number(graph()?.dataset.build) > build && Number(graph().dataset.drawnNodes) > 0, 300000);
    figure('graph.all.first_nodes_ms', performance.now() - start);
    await until(() => graph()?.dataset.settled === 'true', 300000);
    watching = false;
    figure('graph.all.laid_out_ms', performance.now() - start);
    figure('graph.all.longest_task_ms', longest);
    figure('graph.all.progress_missing_ms', missing);
    await graphMoves('graph.all');
  }

  run()
    .catch((error) => walk.lines.push(`FAIL probe: ${error.message ?? error}`))
    .finally(() => {
      walk.done = true;
    });
  return 'started';
})();
