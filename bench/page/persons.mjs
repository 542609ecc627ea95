// Scenarios of the persons page: its first page drawn, a search keystroke (the list waits
// 180 ms after the last keystroke before it asks, so that much of each figure is the
// debounce), a move to the next page, and a person's detail opened from a row (timed by the
// page from the click to the frame that shows the detail, see page_frames.mjs).
import { clickAndTime, pointAt, watchForDrawn } from '../page_frames.mjs';

const SEARCH = '[placeholder="搜索姓名、昵称、手机、微信、邮箱、备注"]';
const total = (page) => page.getByTestId('persons-total').textContent();
const settled = (page, previous) =>
  page.waitForFunction(
    (before) => {
      const text = document.querySelector('[data-testid="persons-total"]')?.textContent ?? '';
      return text !== before && document.querySelector('[aria-label="正在加载人物"]') === null;
    },
    previous,
  );

// The total of the list unfiltered, read once per workspace before anything is typed.
let unfiltered = '';

// Clears the search and waits for the unfiltered list. Right after the input is cleared the
// filtered list is still shown, with no load under way yet: a wait for "not loading" alone
// could pass then, and the search that followed found the total it started from.
const clearSearch = async (page) => {
  await page.fill(SEARCH, '');
  await page.waitForFunction(
    (want) =>
      document.querySelector('[data-testid="persons-total"]')?.textContent === want &&
      document.querySelector('[aria-label="正在加载人物"]') === null,
    unfiltered,
  );
};

export default [
  {
    name: 'persons',
    route: '/persons',
    ready: (page) => page.locator('.persons-list .person-row').first().waitFor(),
    setup: () => {
      unfiltered = '';
    },
    actions: [
      {
        name: 'search keystroke (incl. 180 ms debounce)',
        before: async (page) => {
          if (!unfiltered) {
            await page.waitForFunction(() => document.querySelector('[aria-label="正在加载人物"]') === null);
            await page.locator('.persons-list .person-row').first().waitFor();
            unfiltered = await total(page);
          }
          await clearSearch(page);
        },
        run: async (page) => {
          await page.fill(SEARCH, '王');
          await settled(page, unfiltered);
        },
      },
      {
        name: 'next page',
        before: async (page) => {
          await clearSearch(page);
          await page.getByRole('button', { name: '1', exact: true }).click();
          await page.getByText(/^显示 1-/).waitFor();
        },
        run: async (page) => {
          await page.getByRole('button', { name: '下一页' }).click();
          await page.getByText(/^显示 21-/).waitFor();
          await page.waitForFunction(() => document.querySelector('[aria-label="正在加载人物"]') === null);
        },
      },
      {
        name: 'open a person detail',
        before: async (page) => {
          await pointAt(page.locator('.persons-list .person-row').nth(3));
          await watchForDrawn(page, '[role="dialog"]', { text: '你们的关系' });
        },
        run: clickAndTime,
        after: async (page) => {
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
        },
      },
    ],
  },
];
