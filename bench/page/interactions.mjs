import { watchForDrawn } from '../page_frames.mjs';

// The log of contacts: its first 30 drawn, a type filter (the time includes the 200 ms
// wait after the last change), and "加载更多".
const items = (page) => page.locator('.interaction-timeline-item').count();

const settled = (page) =>
  page.waitForFunction(
    () =>
      document.querySelector('.interactions-page')?.getAttribute('data-loading') === 'false' &&
      (document.querySelectorAll('.interaction-timeline-item').length > 0 || document.body.textContent.includes('还没有联系记录')),
  );

// Found by its place, not by its role and name: a role query computes every element's role
// and name, and over a timeline grown by many pages that costs the driver more than the
// page's own work it would be timing.
const loadMore = (page) => page.locator('.interactions-timeline > div:last-child > button');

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
        // From the click to the frame that shows the next 30 rows, as the page measures it.
        name: '加载更多',
        before: async (page) => {
          await page.getByLabel('类型').selectOption('');
          await settled(page);
          await loadMore(page).scrollIntoViewIfNeeded();
          await watchForDrawn(page, '.interaction-timeline-item', { within: '.interactions-timeline' });
        },
        run: async (page) => {
          await loadMore(page).click();
          return page.evaluate(() => window.__benchDrawn);
        },
      },
    ],
  },
];
