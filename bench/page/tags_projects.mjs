// Scenarios of the tags and projects pages and their drawers: each page's cards drawn, the
// tag search (the list waits 160 ms after the last keystroke, so that much of the figure is
// the debounce), and each drawer from the click to its content drawn.
import { clickAndTime, pointAt, watchForDrawn } from '../page_frames.mjs';

const drawerContent = (page, selector) => page.locator(`.side-drawer[data-phase="visible"] ${selector} .drawer-counter`).first().waitFor();
const closeDrawers = async (page) => {
  while ((await page.locator('.side-drawer').count()) > 0) {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
  }
};

export default [
  {
    name: 'tags',
    route: '/tags',
    ready: (page) => page.locator('.tag-card').first().waitFor(),
    actions: [
      {
        name: 'search keystroke (incl. 160 ms debounce)',
        before: async (page) => {
          await page.fill('[placeholder="搜索标签"]', '');
          await page.waitForFunction(() => document.querySelectorAll('.tag-card').length > 1);
        },
        run: async (page) => {
          const name = (await page.locator('.tag-card').nth(1).locator('button').first().innerText()).trim();
          await page.fill('[placeholder="搜索标签"]', name);
          await page.waitForFunction((n) => [...document.querySelectorAll('.tag-card')].every((card) => card.textContent.includes(n)), name);
        },
        after: (page) => page.fill('[placeholder="搜索标签"]', ''),
      },
      {
        name: 'open a tag drawer',
        run: async (page) => {
          await page.locator('.tag-card').first().locator('button').first().click();
          await drawerContent(page, '.tag-drawer');
        },
        after: closeDrawers,
      },
    ],
  },
  {
    name: 'projects',
    route: '/projects',
    ready: (page) => page.locator('.project-card').first().waitFor(),
    actions: [
      {
        name: 'open a project drawer',
        run: async (page) => {
          await page.locator('.project-card').nth(2).click();
          await drawerContent(page, '.project-drawer');
          await page.locator('.side-drawer .project-local-graph, .side-drawer .project-local-graph-empty').first().waitFor();
        },
        after: closeDrawers,
      },
    ],
  },
  {
    // The organization drawer as the persons page's management dialog shows it.
    name: 'organizations',
    route: '/persons?manage=organizations',
    ready: (page) => page.getByRole('dialog').locator('li').first().waitFor(),
    actions: [
      {
        name: 'open an organization drawer',
        // Timed by the page from the click to the frame that shows the drawer's counters.
        before: async (page) => {
          await pointAt(page.getByRole('dialog').locator('li').nth(1).getByRole('button', { name: '查看' }));
          await watchForDrawn(page, '.embedded-drawer .drawer-counter');
        },
        run: clickAndTime,
        after: async (page) => {
          await page.locator('.embedded-drawer').getByRole('button', { name: '收起' }).click();
          await page.locator('.embedded-drawer').waitFor({ state: 'detached' });
        },
      },
    ],
  },
];
