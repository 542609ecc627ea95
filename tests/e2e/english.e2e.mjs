// The whole interface in English: on a workspace whose records are written in Latin letters,
// every route and the dialogs and drawers a user opens first are visited with English chosen;
// no visible text node and no translated attribute may hold a Han character (the records'
// own vocabulary, such as interaction types and relationship categories, is translated too).
// Switching back to Chinese restores the Chinese texts exactly. Screenshots of three pages in
// English go to BUILD_DIR/e2e/english/.
//   node tests/e2e/english.e2e.mjs [path/to/kithward]
import { check, openSession, runSuite } from './support.mjs';

const ROUTES = [
  '/today',
  '/persons',
  '/graph',
  '/interactions',
  '/profile',
  '/tags',
  '/archives',
  '/reminders',
  '/projects',
];

async function seed(invoke) {
  const org = (await invoke('create_organization', { payload: { name: 'Acme Corp', industry: 'Software' } })).data;
  const tag = (await invoke('create_tag', { payload: { name: 'VIP', color: '#16a34a' } })).data;
  const people = [];
  for (const [name, title] of [
    ['Alice Chen', 'Engineer'],
    ['Bob Li', 'Designer'],
    ['Carol Wu', 'Founder'],
  ]) {
    const payload = {
      name,
      title,
      organization_id: org.id,
      tag_ids: [tag.id],
      city: 'Berlin',
      is_starred: name === 'Bob Li',
    };
    people.push((await invoke('create_person', { payload })).data);
  }
  await invoke('create_relationship', {
    payload: { source_person_id: people[0].id, target_person_id: people[1].id, relation_type: '朋友', strength: 4 },
  });
  const now = new Date();
  for (const [index, type] of ['见面', '电话', '微信'].entries()) {
    const at = new Date(now.getTime() - index * 86_400_000 - 3_600_000);
    await invoke('create_interaction', {
      payload: {
        title: `Catch-up ${index + 1}`,
        interaction_type: type,
        occurred_at: at.toISOString(),
        person_ids: [people[index].id],
        summary: 'Talked about the new job',
        mood: '开心',
      },
    });
  }
  const tomorrow = new Date(now.getTime() + 86_400_000).toISOString();
  const yesterday = new Date(now.getTime() - 86_400_000).toISOString();
  await invoke('create_reminder', {
    payload: { title: 'Call Bob', reminder_type: '联系提醒', due_at: tomorrow, person_id: people[1].id },
  });
  await invoke('create_reminder', {
    payload: { title: 'Send the deck', reminder_type: '资料提醒', due_at: yesterday, person_id: people[2].id },
  });
  await invoke('create_project', { payload: { name: 'Launch plan', status: 'lead', priority: 2 } });
  await invoke('create_text_archive', {
    payload: { person_id: people[0].id, title: 'Notes', content_text: '# Alice\nLikes tea.' },
  });
  return { people, org, tag };
}

// Every visible Han text under #root, with the attribute it sits in.
async function hanTexts(page) {
  return page.evaluate(() => {
    const han = /\p{Script=Han}/u;
    const found = new Set();
    const root = document.getElementById('root');
    const visible = (element) => {
      if (!element) return false;
      const style = window.getComputedStyle(element);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
      return element.getClientRects().length > 0;
    };
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.currentNode; node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        const text = node.nodeValue.trim();
        if (text && han.test(text) && visible(node.parentElement)) found.add(text);
      } else {
        for (const name of ['placeholder', 'title', 'aria-label', 'alt']) {
          const value = node.getAttribute(name);
          if (value && han.test(value)) found.add(`[${name}] ${value}`);
        }
      }
    }
    return [...found];
  });
}

async function settle(page) {
  await page.waitForLoadState('networkidle', { timeout: 2000 }).catch(() => {});
  await page.waitForTimeout(700);
}

await runSuite('english', async () => {
  const session = await openSession({ suite: 'english', viewport: { width: 1360, height: 900 } });
  const { page, invoke } = session;
  const problems = [];
  const look = async (where) => {
    await settle(page);
    for (const text of await hanTexts(page)) problems.push(`${where}: ${text}`);
  };
  try {
    await seed(invoke);

    // Chinese first: the texts of the persons page, to compare after a round trip.
    await session.goto('/persons');
    await settle(page);
    const chineseBefore = await page.locator('main').innerText();

    await page.evaluate(() => localStorage.setItem('kithward-language', 'en'));
    await page.reload();
    await page.locator('.app-shell').waitFor();
    check((await page.evaluate(() => document.documentElement.lang)) === 'en', 'the document is not in English');

    for (const route of ROUTES) {
      await session.goto(route);
      await look(route);
      if (['/today', '/persons', '/graph'].includes(route)) await session.photograph(`${route.slice(1)}-en.png`);
    }

    // Dialogs and drawers.
    await session.goto('/persons');
    await settle(page);
    await page.keyboard.press('n');
    await look('person editor');
    await page.keyboard.press('Escape');
    await settle(page);
    await page.keyboard.press('i');
    await look('interaction dialog');
    await page.keyboard.press('Escape');
    await settle(page);
    await page.keyboard.press('r');
    await look('reminder dialog');
    await page.keyboard.press('Escape');
    await settle(page);
    await page.locator('main').getByText('Alice Chen').first().click();
    await look('person detail');
    await page.keyboard.press('Escape');
    await settle(page);
    // Each of these opens by its English name, so a trigger left in Chinese fails here too.
    const open = async (where, route, steps) => {
      await session.goto(route);
      await settle(page);
      await steps();
      await look(where);
      await page.keyboard.press('Escape');
      await settle(page);
      await page.keyboard.press('Escape');
    };
    const button = (name) => page.getByRole('button', { name, exact: true }).first();
    await open('management dialog', '/persons', () => button('Manage organizations').click());
    await open('contacts import', '/persons', () => button('Import contacts').click());
    await open('batch edit', '/persons', async () => {
      await button('Select this page').click();
      await button('Batch edit').click();
    });
    await open('tag drawer', '/tags', () => page.locator('main').getByText('VIP').first().click());
    await open('project form', '/projects', () => button('Add project').click());
    await open('project drawer', '/projects', () => page.locator('main').getByText('Launch plan').first().click());
    await open('organization drawer', '/persons', async () => {
      await button('Manage organizations').click();
      await page.getByRole('dialog').getByText('Acme Corp').first().click();
    });
    await open('archive upload', '/archives', () => button('Upload archive').click());
    await open('snooze', '/reminders', () => button('Snooze').click());

    await page.getByRole('button', { name: 'Settings' }).click();
    await look('settings');
    await session.photograph('settings-en.png');

    // Back to Chinese through the settings: the persons page reads as it did.
    await page.locator('[data-language-choice="zh-CN"]').click();
    await page.keyboard.press('Escape');
    await session.goto('/persons');
    await settle(page);
    const chineseAfter = await page.locator('main').innerText();
    check(chineseAfter === chineseBefore, `Chinese was not restored:\n${chineseBefore}\n---\n${chineseAfter}`);

    const unique = [...new Set(problems.map((line) => line.slice(line.indexOf(': ') + 2)))];
    check(
      unique.length === 0,
      `Han characters left in English:\n${problems.filter((line, index) => problems.findIndex((other) => other.endsWith(line.slice(line.indexOf(': ')))) === index).join('\n')}`,
    );
  } finally {
    await session.close();
  }
});
