// The page's frame through the real program, as a user meets it: the top bar's search finds
// a person, an organization, a tag and a contact record and opens each, by keyboard and by
// pointer, with one clear button; Enter saves the person form; a folder that holds no
// workspace, chosen under "切换仓库", is refused in front, in the switch dialog; a first start
// shows the welcome and the shortcut hint one after the other, never together; and browser
// mode serves a user's page at the same address from one launch to the next, so the page
// keeps its language.
//   node tests/e2e/shell.e2e.mjs [path/to/kithward]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CHROMIUM_ARGS,
  CHROMIUM_PATH,
  STEP_TIMEOUT,
  check,
  checkAccessibility,
  chromium,
  openSession,
  programPath,
  runSuite,
  startProgram,
  stopProgram,
} from './support.mjs';

const search = (page) => page.locator('.app-topbar [data-global-search]');
const results = (page) => page.getByTestId('global-search-results');

// Types `text` into the top bar's search and waits for the options of its answer.
async function searchFor(page, text, first) {
  await search(page).fill(text);
  await results(page).getByRole('option').filter({ hasText: first }).first().waitFor();
}

async function openSettings(page) {
  await page.locator('.app-sidebar-footer button', { hasText: '设置' }).first().click();
  await page.locator('.settings-dialog').waitFor();
}

await runSuite('shell', async () => {
  const session = await openSession({ suite: 'shell' });
  const { page, invoke } = session;
  try {
    const organization = (await invoke('create_organization', { payload: { name: '晨星科技', type: '客户' } })).data;
    const tag = (await invoke('create_tag', { payload: { name: '晨跑', color: '#f97316' } })).data;
    const person = (
      await invoke('create_person', {
        payload: { name: '晨晨', title: '设计师', organization_id: organization.id, tag_ids: [tag.id] },
      })
    ).data;
    await invoke('create_interaction', {
      payload: {
        title: '晨会',
        interaction_type: '会议',
        occurred_at: new Date(Date.now() - 3_600_000).toISOString(),
        person_ids: [person.id],
      },
    });

    // --- The top bar's search ---
    await session.goto('/today');
    await searchFor(page, '晨', '晨晨');
    const groups = await results(page).locator('[role="group"]').evaluateAll((lists) =>
      lists.map((list) => [list.getAttribute('aria-label'), [...list.querySelectorAll('[role="option"]')].map((o) => o.textContent)]),
    );
    const expected = [
      ['人物', ['晨晨晨星科技 · 设计师']],
      ['组织', ['晨星科技客户']],
      ['标签', ['晨跑']],
      ['联系记录', [`晨会晨晨`]],
    ];
    check(groups.length === 4, `four groups: ${JSON.stringify(groups)}`);
    for (const [index, [heading, options]] of expected.entries()) {
      check(groups[index][0] === heading, `group ${index} is ${groups[index][0]}, not ${heading}`);
      check(
        groups[index][1].length === 1 && groups[index][1][0].startsWith(options[0]),
        `${heading} offers ${JSON.stringify(groups[index][1])}`,
      );
    }
    // One clear button: the page's own; the engine's is not drawn (the engine gives no
    // computed style of it, so the page's rule is looked for).
    const engineButtonHidden = await page.evaluate(() =>
      [...document.styleSheets].some((sheet) =>
        [...sheet.cssRules].some(
          (rule) => rule.selectorText?.includes('::-webkit-search-cancel-button') && rule.style.display === 'none',
        ),
      ),
    );
    check(engineButtonHidden, "the engine's clear button is not hidden");
    check((await page.locator('.app-topbar').getByRole('button', { name: '清空搜索' }).count()) === 1, 'one clear button');
    // The list lies over the page: each option is what a pointer at its middle meets.
    const covered = await results(page)
      .getByRole('option')
      .evaluateAll((options) =>
        options
          .filter((option) => {
            const box = option.getBoundingClientRect();
            return !option.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
          })
          .map((option) => option.textContent),
      );
    check(covered.length === 0, `options covered by the page: ${covered.join(', ')}`);
    await session.photograph('search-light.png');
    await checkAccessibility(page, 'the search list, light', { include: '.app-topbar' });

    // Escape closes the list, a second one empties the field.
    await page.keyboard.press('Escape');
    await results(page).waitFor({ state: 'detached' });
    check((await search(page).inputValue()) === '晨', 'the first Escape keeps the text');
    await page.keyboard.press('Escape');
    check((await search(page).inputValue()) === '', 'the second Escape empties the field');

    // Nothing found says so.
    await search(page).fill('并不存在的名字');
    await results(page).getByText('没有找到匹配的人物、组织、标签或联系记录。').waitFor();

    // By keyboard: the arrows choose, Enter opens the person's detail.
    await searchFor(page, '晨晨', '晨晨');
    await search(page).press('ArrowDown');
    const active = await search(page).getAttribute('aria-activedescendant');
    check(active !== null && (await page.locator(`[id="${active}"]`).getAttribute('data-search-kind')) === 'person', 'ArrowDown chose the person');
    await search(page).press('Enter');
    await page.locator('.person-detail').getByText('晨晨').first().waitFor();
    check(new URL(page.url()).pathname === '/persons', `the person opens on the persons page: ${page.url()}`);

    // The organization in its drawer.
    await session.goto('/today');
    await searchFor(page, '晨星', '晨星科技');
    await results(page).locator('[data-search-kind="organization"]').click();
    await page.locator('.organization-drawer').getByText('晨星科技').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.organization-drawer').waitFor({ state: 'detached' });

    // The tag in its drawer, by keyboard from the last option upwards.
    await searchFor(page, '晨跑', '晨跑');
    await search(page).press('ArrowUp');
    await search(page).press('Enter');
    await page.locator('.tag-drawer').getByText('晨跑').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.tag-drawer').waitFor({ state: 'detached' });

    // The contact record in its dialog, ready to edit.
    await searchFor(page, '晨会', '晨会');
    await results(page).locator('[data-search-kind="interaction"]').click();
    const editing = page.getByRole('dialog', { name: '编辑联系记录' });
    await editing.waitFor();
    check((await editing.locator('input[value="晨会"]').count()) === 1, 'the dialog holds the chosen record');
    await page.keyboard.press('Escape');
    await editing.waitFor({ state: 'detached' });

    // --- Enter saves the person form ---
    await session.goto('/persons?new=true');
    const editor = page.getByRole('dialog', { name: '新增人物' });
    await editor.getByPlaceholder('姓名 *').fill('回车保存');
    await editor.getByPlaceholder('姓名 *').press('Enter');
    await editor.waitFor({ state: 'detached' });
    const saved = await invoke('list_persons', { query: { q: '回车保存' } });
    check(saved.total === 1, `Enter saved the person: ${JSON.stringify(saved)}`);

    // --- A wrong folder under "切换仓库" is refused in the dialog in front ---
    const notAWorkspace = path.join(session.temp, 'just-a-folder');
    fs.mkdirSync(notAWorkspace);
    await session.goto('/today');
    await openSettings(page);
    await page.getByRole('button', { name: '切换仓库' }).click();
    const switcher = page.getByRole('dialog', { name: '切换仓库' });
    await switcher.waitFor();
    page.once('dialog', (dialog) => dialog.accept(notAWorkspace));
    await switcher.getByRole('button', { name: /打开已有仓库/ }).click();
    const refusal = switcher.getByRole('alert').filter({ hasText: '无法读取工作区清单，确认路径是否包含有效的暖邻仓库。' });
    await refusal.waitFor();
    const inFront = await refusal.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    });
    check(inFront, 'the refusal is covered');
    await session.photograph('switch-refused-light.png');
    await session.setTheme('dark');
    await session.goto('/today');
    await searchFor(page, '晨', '晨晨');
    await session.photograph('search-dark.png');
    await checkAccessibility(page, 'the search list, dark', { include: '.app-topbar' });
    // In English the list's words follow the language; the records stay as written.
    await page.evaluate(() => localStorage.setItem('kithward-language', 'en'));
    await session.goto('/today');
    await searchFor(page, '晨', '晨晨');
    const english = await results(page).locator('[role="group"]').evaluateAll((lists) => lists.map((list) => list.getAttribute('aria-label')));
    check(english.join('|') === 'People|Organizations|Tags|Interactions', `the groups in English: ${english.join('|')}`);
    await results(page).getByText('晨星科技').first().waitFor();
    await session.photograph('search-dark-en.png');
  } finally {
    await session.close();
  }

  // --- A first start: the welcome, and only after it the shortcut hint ---
  const first = await openSession({ suite: 'shell-first-start', skipIntro: false });
  try {
    const onboarding = first.page.getByTestId('onboarding');
    await onboarding.getByText('欢迎来到暖邻').waitFor();
    // Longer than the hint's own delay after the layout showed.
    await first.page.waitForTimeout(2600);
    check((await first.page.getByTestId('shortcut-hint').count()) === 0, 'the shortcut hint opened over the welcome');
    await first.photograph('first-start.png');
    await onboarding.getByRole('button', { name: '跳过' }).click();
    await onboarding.waitFor({ state: 'detached' });
    await first.page.getByTestId('shortcut-hint').waitFor();
  } finally {
    await first.close();
  }

  // --- Browser mode keeps the user's address, and the page its language, across launches ---
  const binary = programPath();
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-e2e-address-'));
  const context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
    executablePath: CHROMIUM_PATH,
    headless: true,
    locale: 'zh-CN',
    viewport: { width: 1280, height: 820 },
    args: CHROMIUM_ARGS,
  });
  let program = null;
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(STEP_TIMEOUT);
    const bases = [];
    for (const launch of [1, 2]) {
      program = startProgram({ binary, temp });
      const bridge = await program.ready;
      bases.push(bridge.base);
      await page.goto(bridge.address);
      await page.getByTestId('workspace-setup').waitFor();
      if (launch === 1) {
        await page.getByRole('button', { name: 'English', exact: true }).click();
        await page.getByRole('heading', { name: 'Choose your Kithward vault' }).waitFor();
      } else {
        // The page of the first launch, with the language chosen there; the folder question
        // speaks it too.
        await page.getByRole('heading', { name: 'Choose your Kithward vault' }).waitFor();
        const asked = new Promise((resolve) =>
          page.once('dialog', async (dialog) => {
            resolve(dialog.message());
            await dialog.dismiss();
          }),
        );
        await page.getByRole('button', { name: /Open an existing vault/ }).click();
        const question = await asked;
        check(question === 'Choose an existing Kithward vault', `the folder question: ${question}`);
      }
      check((await stopProgram(program.child)) === 0, 'the program ended cleanly');
      program = null;
    }
    check(bases[0] === bases[1], `the address moved: ${bases.join(' → ')}`);

    // A second run while the first serves: the port is taken, so the second moves and says
    // so, and neither takes the other's requests; the remembered address stays the user's.
    program = startProgram({ binary, temp });
    check((await program.ready).base === bases[0], 'the remembered address was given up');
    const second = startProgram({ binary, temp });
    try {
      const moved = await second.ready;
      check(moved.base !== bases[0], 'the second run served on the first one\'s port');
      check(second.stderr().includes(`port ${new URL(bases[0]).port} is taken`), `no word of the taken port: ${second.stderr()}`);
    } finally {
      check((await stopProgram(second.child)) === 0, 'the second run ended cleanly');
    }
    check((await stopProgram(program.child)) === 0, 'the first run ended cleanly');
    program = startProgram({ binary, temp });
    check((await program.ready).base === bases[0], 'the address moved after a second run');
  } finally {
    if (program) await stopProgram(program.child);
    await context.close().catch(() => {});
    fs.rmSync(temp, { recursive: true, force: true });
  }
});
