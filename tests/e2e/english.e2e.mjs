// The whole interface in English: on a workspace whose records are written partly in Latin
// letters and partly in Chinese (persons named 开心, 客户, 正式, 桥梁人物 and 选择困难症, a tag
// 正式, an organization 客户: records named like words of the interface), every route, the
// dialogs and drawers, the setup screen and the onboarding are visited with English chosen.
// The completeness check: no visible text node and no translated attribute holds a Han
// character, except the records' own names inside what the page marks translate="no"; the
// records stay as written (never "Happy", "Clients" or "Select 困难症"); the English reads
// as English (a count of one is singular, "Me" is capitalised, Chinese is offered by its own
// name). Switching back to Chinese restores the Chinese texts exactly, today's date included.
// Screenshots of every route in English go to BUILD_DIR/e2e/english/.
//   node tests/e2e/english.e2e.mjs [path/to/kithward]
import path from 'node:path';
import { ROUTES, check, openSession, runSuite } from './support.mjs';

// The records named like the interface's words: they must show as written everywhere.
const RECORD_NAMES = {
  persons: ['开心', '客户', '正式', '桥梁人物', '选择困难症'],
  organization: '客户',
  tag: '正式',
};
// Words the user typed that are also rows of the translation table ("Friends", "Client
// side", "Media" were shown for them).
const USER_WORDS = { types: ['朋友', '客户方'], organization: '媒体' };
// Texts allowed to stay Chinese inside what is marked translate="no": the records (and the
// initials of their names on avatars), the owner profile's default name "我" that a new
// workspace writes, and Chinese offered by its own name on the language buttons.
const RECORD_TEXTS = [
  ...new Set([
    ...RECORD_NAMES.persons,
    RECORD_NAMES.organization,
    RECORD_NAMES.tag,
    ...USER_WORDS.types,
    USER_WORDS.organization,
    '我',
    '简体中文',
  ]),
].sort((a, b) => b.length - a.length);
// What the translator would have made of them, had it touched them.
const MISTRANSLATED = ['Select 困难症', 'Select困难症', 'Client side', 'Media'];

async function seed(invoke) {
  const org = (
    await invoke('create_organization', {
      payload: { name: 'Acme Corp', industry: 'Software' },
    })
  ).data;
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
    payload: {
      source_person_id: people[0].id,
      target_person_id: people[1].id,
      relation_type: '朋友',
      strength: 4,
    },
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
    payload: {
      title: 'Call Bob',
      reminder_type: '联系提醒',
      due_at: tomorrow,
      person_id: people[1].id,
    },
  });
  await invoke('create_reminder', {
    payload: {
      title: 'Send the deck',
      reminder_type: '资料提醒',
      due_at: yesterday,
      person_id: people[2].id,
    },
  });
  await invoke('create_project', {
    payload: { name: 'Launch plan', status: 'lead', priority: 2 },
  });
  await invoke('create_text_archive', {
    payload: {
      person_id: people[0].id,
      title: 'Notes',
      content_text: '# Alice\nLikes tea.',
    },
  });

  // Records whose names are words of the interface, and one whose name begins like a rule.
  const clients = (await invoke('create_organization', { payload: { name: '客户' } })).data;
  const formal = (await invoke('create_tag', { payload: { name: '正式', color: '#2563eb' } })).data;
  const named = [];
  for (const name of RECORD_NAMES.persons) {
    const payload = {
      name,
      organization_id: clients.id,
      tag_ids: [formal.id],
      title: '客户',
    };
    named.push((await invoke('create_person', { payload })).data);
  }
  await invoke('create_relationship', {
    payload: {
      source_person_id: named[0].id,
      target_person_id: named[3].id,
      relation_type: '朋友',
      strength: 3,
    },
  });
  await invoke('create_interaction', {
    payload: {
      title: '正式',
      interaction_type: '饭局',
      occurred_at: new Date(now.getTime() - 7_200_000).toISOString(),
      person_ids: [named[0].id, named[4].id],
      summary: '开心',
      mood: '开心',
    },
  });
  await invoke('create_reminder', {
    payload: {
      title: '客户',
      reminder_type: '联系提醒',
      due_at: tomorrow,
      person_id: named[4].id,
    },
  });
  await invoke('create_project', {
    payload: {
      name: '桥梁人物',
      status: 'active',
      priority: 1,
      person_ids: [named[0].id],
      organization_ids: [clients.id],
    },
  });
  // The user's own words that equal rows of the translation table: a relationship type on a
  // person (朋友, 客户方), an organization 媒体; they show as written in every language.
  const media = (await invoke('create_organization', { payload: { name: USER_WORDS.organization } })).data;
  for (const name of USER_WORDS.types) await invoke('create_relationship_type', { payload: { name } });
  for (const [name, type] of [
    ['Dora Zhang', USER_WORDS.types[0]],
    ['Evan Liu', USER_WORDS.types[1]],
  ]) {
    await invoke('create_person', {
      payload: { name, relationship_type: type, organization_id: media.id, importance: 5 },
    });
  }
  return { people, org, tag, named };
}

// Every visible Han text under #root, with the attribute it sits in: a record's own name is
// allowed only inside what the page marks translate="no" (and in attributes, where a rule
// keeps the name as written); anything else with a Han character is an untranslated text.
// Also the English that reads wrong: a count of one with a plural noun, a lone lower-case
// "me", Chinese offered under its English name.
async function languageProblems(page) {
  return page.evaluate((records) => {
    const han = /\p{Script=Han}/u;
    const found = new Set();
    const root = document.getElementById('root');
    const visible = (element) => {
      if (!element) return false;
      const style = window.getComputedStyle(element);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
      return element.getClientRects().length > 0;
    };
    const withoutRecords = (text) => records.reduce((rest, name) => rest.split(name).join(''), text);
    const marked = (element) => element?.closest('[translate]')?.getAttribute('translate') === 'no';
    const plural =
      /(^|[^\d.,])1 (pending reminders|interactions|active days|days|people|times|relationships|ties|reminders|contacts|months|tasks|selected people)\b/;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.currentNode; node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        const text = node.nodeValue.trim();
        if (!text || !visible(node.parentElement)) continue;
        const record = !han.test(withoutRecords(text)) || records.some((name) => name.startsWith(text));
        if (han.test(text) && !(marked(node.parentElement) && record)) found.add(text);
        if (plural.test(text) || text === 'me' || text === 'Simplified Chinese') found.add(`[wording] ${text}`);
      } else {
        for (const name of ['placeholder', 'title', 'aria-label', 'alt']) {
          const value = node.getAttribute(name);
          if (value && han.test(withoutRecords(value))) found.add(`[${name}] ${value}`);
        }
      }
    }
    // The full text of the page, to see the records as written.
    return { problems: [...found], text: root.innerText };
  }, RECORD_TEXTS);
}

// Which records a place must show as written, and that no mistranslation of them shows.
function recordsStay(where, text, expected, problems) {
  for (const name of expected)
    if (!text.includes(name)) problems.push(`${where}: the record "${name}" is not shown as written`);
  for (const wrong of MISTRANSLATED) if (text.includes(wrong)) problems.push(`${where}: "${wrong}" shows`);
}

async function settle(page) {
  await page.waitForLoadState('networkidle', { timeout: 2000 }).catch(() => {});
  await page.waitForTimeout(700);
}

const WEEKDAYS = /\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b/;

await runSuite('english', async () => {
  const session = await openSession({
    suite: 'english',
    viewport: { width: 1360, height: 900 },
  });
  const { page, invoke } = session;
  const problems = [];
  const look = async (where, expected = []) => {
    await settle(page);
    const { problems: found, text } = await languageProblems(page);
    for (const line of found) problems.push(`${where}: ${line}`);
    recordsStay(where, text, expected, problems);
  };
  const { persons, organization, tag } = RECORD_NAMES;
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

    const expectedOn = {
      '/persons': [...persons, organization, tag, ...USER_WORDS.types, USER_WORDS.organization],
      '/interactions': ['开心', '选择困难症', '正式'],
      '/reminders': ['客户', '选择困难症'],
      '/projects': ['桥梁人物'],
      '/tags': [tag],
    };
    for (const route of ROUTES) {
      await session.goto(route);
      await look(route, expectedOn[route] ?? []);
      await session.photograph(`${route.slice(1)}-en.png`);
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
    await page.locator('main').getByText('选择困难症', { exact: true }).first().click();
    await look('person detail of 选择困难症', ['选择困难症', organization, tag]);
    await session.photograph('person-detail-en.png');
    await page.keyboard.press('Escape');
    await settle(page);
    // Each of these opens by its English name, so a trigger left in Chinese fails here too.
    const open = async (where, route, steps, expected = []) => {
      await session.goto(route);
      await settle(page);
      await steps();
      await look(where, expected);
      await page.keyboard.press('Escape');
      await settle(page);
      await page.keyboard.press('Escape');
    };
    const button = (name) => page.getByRole('button', { name, exact: true }).first();
    await open('management dialog', '/persons', () => button('Manage organizations').click(), [organization]);
    await open('contacts import', '/persons', () => button('Import contacts').click());
    await open('batch edit', '/persons', async () => {
      await button('Select this page').click();
      await button('Batch edit').click();
      await settle(page);
      const options = await page
        .getByRole('dialog')
        .locator('option')
        .evaluateAll((list) => list.map((option) => option.textContent.trim()));
      for (const word of [...USER_WORDS.types, USER_WORDS.organization])
        if (!options.includes(word)) problems.push(`batch edit: the choice "${word}" is not shown as written`);
    });
    await session.goto('/persons');
    await settle(page);
    await page.locator('main').getByText('Evan Liu', { exact: true }).first().click();
    await look('person detail of Evan Liu', [USER_WORDS.types[1], USER_WORDS.organization]);
    await page.keyboard.press('Escape');
    await settle(page);
    await open('tag drawer', '/tags', () => page.locator('main').getByText('VIP').first().click());
    await open(
      'tag drawer of 正式',
      '/tags',
      () => page.locator('main').getByText(tag, { exact: true }).first().click(),
      [tag, ...persons],
    );
    await open('project form', '/projects', () => button('Add project').click());
    await open('project drawer', '/projects', () => page.locator('main').getByText('Launch plan').first().click());
    await open(
      'project drawer of 桥梁人物',
      '/projects',
      () => page.locator('main').getByText('桥梁人物', { exact: true }).first().click(),
      ['桥梁人物'],
    );
    await session.photograph('project-drawer-en.png');
    await open('organization drawer', '/persons', async () => {
      await button('Manage organizations').click();
      await page.getByRole('dialog').getByText('Acme Corp').first().click();
    });
    await open(
      'organization drawer of 客户',
      '/persons',
      async () => {
        await button('Manage organizations').click();
        await page.getByRole('dialog').getByText(organization, { exact: true }).first().click();
      },
      [organization, ...persons],
    );
    await open('archive upload', '/archives', () => button('Upload archive').click());
    await open('snooze', '/reminders', () => button('Snooze').click());

    // Every question asked before a deletion or a discarded edit, in English, the record's
    // name inside as written; each is answered No.
    const asks = async (where, route, steps, english) => {
      await session.goto(route);
      await settle(page);
      await steps();
      const dialog = page.getByRole('dialog').last();
      await dialog.waitFor();
      await look(`question: ${where}`);
      const text = (await dialog.innerText()).replace(/\s+/g, ' ');
      if (!text.includes(english)) problems.push(`question: ${where}: reads "${text}", not "${english}"`);
      await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
      await settle(page);
    };
    await asks(
      'delete a reminder',
      '/reminders',
      () => page.getByRole('button', { name: 'Delete reminder' }).first().click(),
      'Delete reminder “',
    );
    await asks(
      'delete an archive',
      '/archives',
      () => page.locator('main').getByRole('button', { name: 'Delete', exact: true }).first().click(),
      'Delete archive “Notes”? Its local file will also be deleted.',
    );
    await asks(
      'delete an interaction',
      '/interactions',
      () => page.locator('main').getByRole('button', { name: 'Delete', exact: true }).first().click(),
      'Delete interaction “',
    );
    await asks(
      'delete a person',
      '/persons',
      () => page.getByRole('button', { name: 'Delete Alice Chen' }).first().click(),
      'Delete person "Alice Chen"?',
    );
    await asks(
      'discard an edited person',
      '/persons',
      async () => {
        await page.keyboard.press('n');
        await page.getByRole('dialog').getByRole('textbox').first().fill('Someone new');
        await page.keyboard.press('Escape');
      },
      'You have unsaved changes. Close the editor anyway?',
    );
    await page.keyboard.press('Escape');
    await settle(page);
    await session.photograph('question-en.png');

    await session.goto('/today');
    await settle(page);
    await page.getByRole('button', { name: 'Settings' }).click();
    await look('settings');
    await session.photograph('settings-en.png');

    // Back to Chinese through the settings: the today page's date and the persons page read
    // as they did, without a reload.
    await page.locator('[data-language-choice="zh-CN"]').click();
    await page.keyboard.press('Escape');
    await settle(page);
    const todayAfter = await page.locator('main').innerText();
    if (WEEKDAYS.test(todayAfter)) problems.push(`today in Chinese again: an English date is left`);
    await session.goto('/persons');
    await settle(page);
    const chineseAfter = await page.locator('main').innerText();
    if (chineseAfter !== chineseBefore)
      problems.push(`persons in Chinese again: not restored:\n${chineseBefore}\n---\n${chineseAfter}`);
  } finally {
    await session.close();
  }

  // The setup screen (a remembered workspace that is gone) and the onboarding, on a browser
  // whose language is English.
  const setup = await openSession({
    suite: 'english-setup',
    workspace: path.join(session.temp, 'gone'),
    locale: 'en-US',
  });
  try {
    const { page: setupPage } = setup;
    await setupPage.getByTestId('workspace-setup').waitFor();
    const lookAt = async (where) => {
      await settle(setupPage);
      const { problems: found } = await languageProblems(setupPage);
      for (const line of found) problems.push(`${where}: ${line}`);
    };
    await lookAt('setup screen');
    await setup.photograph('setup-en.png');
    await setupPage
      .getByRole('button', { name: /Create a new vault|Create new vault/i })
      .first()
      .click()
      .catch(() => {});
    await lookAt('setup screen, create');
  } finally {
    await setup.close();
  }

  const intro = await openSession({
    suite: 'english-onboarding',
    locale: 'en-US',
    skipIntro: false,
  });
  try {
    const { page: introPage } = intro;
    const onboarding = introPage.getByTestId('onboarding');
    await onboarding.waitFor();
    for (let step = 1; step <= 4; step += 1) {
      await onboarding.getByText(`${step} / 4`).waitFor();
      await settle(introPage);
      const { problems: found } = await languageProblems(introPage);
      for (const line of found) problems.push(`onboarding step ${step}: ${line}`);
      if (step === 1) await intro.photograph('onboarding-en.png');
      await onboarding.getByRole('button').last().click();
    }
  } finally {
    await intro.close();
  }

  const unique = [...new Set(problems.map((line) => line.slice(line.indexOf(': ') + 2)))];
  check(
    unique.length === 0,
    `English incomplete or records rewritten (${unique.length}):\n${problems
      .filter(
        (line, index) =>
          problems.findIndex((other) => other.slice(other.indexOf(': ')) === line.slice(line.indexOf(': '))) === index,
      )
      .join('\n')}`,
  );
});
