// The log of contacts: its first 30 drawn, a type filter (the time includes the 200 ms
// wait after the last change), and "加载更多".
const items = (page) => page.locator('.interaction-timeline-item').count();

const settled = (page) =>
  page.waitForFunction(
    () =>
      document.querySelector('.interactions-page')?.getAttribute('data-loading') === 'false' &&
      (document.querySelectorAll('.interaction-timeline-item').length > 0 || document.body.textContent.includes('还没有联系记录')),
  );

export default [
  {
    name: 'interactions',
    route: '/interactions',
    ready: settled,
    actions: [
      {
        name: 'type filter (incl. 200 ms wait)',
        before: async (page) => {
          await page.getByLabel('类型').selectOption('');
          await settled(page);
        },
        run: async (page) => {
          await page.getByLabel('类型').selectOption('电话');
          await page.waitForFunction(
            () =>
              document.querySelector('.interactions-page')?.getAttribute('data-loading') === 'false' &&
              document.querySelectorAll('.interaction-timeline-item').length > 0,
          );
        },
      },
      {
        name: '加载更多',
        before: async (page) => {
          await page.getByLabel('类型').selectOption('');
          await settled(page);
        },
        run: async (page) => {
          const count = await items(page);
          await page.getByRole('button', { name: '加载更多' }).click();
          await page.waitForFunction((n) => document.querySelectorAll('.interaction-timeline-item').length > n, count);
        },
      },
    ],
  },
];
