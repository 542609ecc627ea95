// The start page: counters, deck and lists drawn; the minute's reload (the same loads as the
// window showing again) must not hold the page's thread; the deck's step.
const drawn = (page) =>
  page.waitForFunction(() => {
    const values = [...document.querySelectorAll('.today-stat-value')].map((node) => node.textContent);
    if (values.length !== 4 || values.includes('—')) return false;
    const deck = document.querySelector('.relationship-deck-card.is-center, .relationship-deck-state:not([role="status"])');
    const lists = document.querySelector('#today-reminders, .today-empty');
    return Boolean(deck && lists && document.querySelector('.today-follow-up, .today-empty'));
  });

const invoked = (page, command) =>
  page.waitForResponse((response) => response.url().includes('/__shell/invoke') && (response.request().postData() ?? '').includes(`"${command}"`));

export default [
  {
    name: 'today',
    route: '/today',
    ready: drawn,
    actions: [
      {
        name: 'reload (minute timer / window shown)',
        run: async (page) => {
          const overview = invoked(page, 'get_today_overview');
          const heatmap = invoked(page, 'get_heatmap');
          await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
          await Promise.all([overview, heatmap]);
          // An answer is in the page only once it is parsed (a large one arrives in slices
          // after its response), then two frames: the answers applied and drawn.
          await page.waitForFunction(() => document.querySelector('.today-page')?.getAttribute('data-loading') === 'false');
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        },
      },
      {
        // A new tab opened at today: the page's code, the overview read and put together,
        // and today drawn. The table's longest task is this tab's, from its start until its
        // loads have settled.
        name: 'fresh tab to today drawn',
        rounds: 3,
        run: async (page) => {
          // A tab keeps the launch's token for itself: the new one is handed it as the first was.
          const token = await page.evaluate(() => sessionStorage.getItem('kithward:shell-token'));
          const tab = await page.context().newPage();
          try {
            const t0 = performance.now();
            await tab.goto(`${new URL(page.url()).origin}/today#token=${token}`);
            await drawn(tab);
            const ms = performance.now() - t0;
            // The tasks counted run until every load of the page has settled (the heat map
            // comes after today is drawn).
            await tab.waitForFunction(() => document.querySelector('.today-page')?.getAttribute('data-loading') === 'false');
            await tab.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
            const task = await tab.evaluate(() => Math.max(0, ...(window.__benchTasks ?? [])));
            console.log(`  fresh tab: ${ms.toFixed(0)} ms, longest task ${task.toFixed(0)} ms`);
            return { ms, task };
          } finally {
            await tab.close();
          }
        },
      },
      {
        name: 'deck: next card',
        run: async (page) => {
          const before = await page.locator('.deck-counter').textContent();
          await page.getByRole('button', { name: '下一个相识' }).click();
          await page.waitForFunction((text) => document.querySelector('.deck-counter')?.textContent !== text, before);
        },
      },
    ],
  },
];
