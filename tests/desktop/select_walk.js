// Select boxes in the program's own window (WebKitGTK), in the dark theme: each is drawn as
// the page's own dark field with a light text, not as the toolkit's grey button. The probe
// runs this file in the page (window_selects.sh); the lines "picture NAME" ask the script
// around it for a screenshot of the window, taken while the walk waits.
(() => {
  if (window.__kwWalk) return 'running';
  if (localStorage.getItem('kithward-theme') !== 'dark') {
    localStorage.setItem('kithward:onboarding-completed', 'true');
    localStorage.setItem('kithward:shortcut-hint-shown', 'true');
    localStorage.setItem('kithward-theme', 'dark');
    window.location.reload();
    return 'reloading';
  }
  const walk = { done: false, lines: [] };
  window.__kwWalk = walk;
  const say = (line) => walk.lines.push(line);
  const failed = (line) => say(`FAIL ${line}`);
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
  function go(address) {
    window.history.pushState(null, '', address);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }
  // The relative luminance of a computed colour "rgb(r, g, b)" or "rgba(...)".
  function luminance(colour) {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((part) => {
      const c = Number(part) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }
  function judge(where, select) {
    const style = getComputedStyle(select);
    const appearance = style.appearance || style.webkitAppearance;
    const ground = luminance(style.backgroundColor);
    const ink = luminance(style.color);
    say(`${where}: appearance ${appearance}, background ${style.backgroundColor}, text ${style.color}`);
    if (appearance !== 'none') failed(`${where}: drawn by the toolkit (appearance ${appearance})`);
    if (ground > 0.05) failed(`${where}: a light field in the dark theme (${style.backgroundColor})`);
    if ((ink + 0.05) / (ground + 0.05) < 4.5) failed(`${where}: its text cannot be read`);
    if (!style.backgroundImage.includes('svg')) failed(`${where}: no arrow`);
  }

  async function run() {
    go('/reminders');
    const filter = await until(() => document.querySelector('[data-testid="route-reminders"] select'), 20000, 'the reminders filter');
    judge('reminders filter', filter);
    say('picture reminders');
    await sleep(2500);
    // The new-person editor, opened by its key as a user would.
    for (const type of ['keydown', 'keyup']) {
      document.body.dispatchEvent(new KeyboardEvent(type, { key: 'n', bubbles: true, cancelable: true }));
    }
    const editor = await until(() => document.querySelector('.person-editor'), 45000, 'the person editor');
    // Its levels are under "更多信息".
    editor.querySelector('button[aria-expanded="false"]')?.click();
    const field = await until(() => editor.querySelector('select'), 10000, "the person editor's levels");
    await sleep(400);
    field.scrollIntoView({ block: 'center' });
    await sleep(400);
    judge('person editor', field);
    say('picture person-editor');
    await sleep(2500);
  }
  run()
    .catch((error) => failed(`walk: ${error.message ?? error}`))
    .finally(() => {
      walk.done = true;
    });
  return 'started';
})();
