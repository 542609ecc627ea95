// The main actions done with the keyboard alone: switching route, adding a person, searching
// and opening a person, recording a contact and setting a reminder, each reached with the
// shortcuts, Tab, the arrows, Enter and Escape; no click anywhere. Every dialog must open
// with the focus on its first field.
//   node tests/e2e/keyboard.e2e.mjs [path/to/kithward]
import { check, checkAccessibility, fail, openSession, runSuite, STEP_TIMEOUT } from './support.mjs';

await runSuite('keyboard', async () => {
  const session = await openSession({ suite: 'keyboard' });
  const { page, invoke, bridge } = session;
  const keys = page.keyboard;
  // What has the focus: its tag, role, accessible-ish name and classes.
  const focused = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      return {
        tag: a?.tagName ?? '',
        role: a?.getAttribute('role') ?? '',
        name: (a?.getAttribute('aria-label') || a?.textContent || '').trim().slice(0, 60),
        className: typeof a?.className === 'string' ? a.className : '',
        label: (a?.labels?.[0]?.textContent ?? '').trim(),
      };
    });
  // Presses Tab until the focus is on what `wanted` accepts.
  const tabTo = async (what, wanted, limit = 80) => {
    for (let i = 0; i < limit; i += 1) {
      await keys.press('Tab');
      if (wanted(await focused())) return;
    }
    fail(`Tab never reached ${what}; the focus is on ${JSON.stringify(await focused())}`);
  };
  // Waits for the picker's list to hold the search's one answer (an earlier, longer list
  // shows until the search's answer comes).
  const settledOn = async (dialog, name) => {
    await dialog.getByRole('option', { name: new RegExp(name) }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"] [role="option"]').length === 1);
    await page.waitForTimeout(400);
  };
  // The dialog puts the focus on its field as it opens, which on a busy machine may come a
  // few frames after the dialog shows: waited for, not looked at once after a pause.
  const expectField = async (where) => {
    const onField = () => {
      const a = document.activeElement;
      return ['INPUT', 'TEXTAREA', 'SELECT'].includes(a?.tagName) || a?.getAttribute('role') === 'listbox';
    };
    await page
      .waitForFunction(onField, null, { timeout: STEP_TIMEOUT })
      .catch(async () => fail(`${where} did not open on a field: ${JSON.stringify(await focused())}`));
  };
  try {
    await invoke('create_person', { payload: { name: '王小明' } });
    await invoke('create_person', { payload: { name: '李四' } });
    await session.goto('/today');

    // Switching route with the number keys.
    for (const [key, route] of [
      ['2', '/persons'],
      ['5', '/profile'],
      ['3', '/graph'],
      ['4', '/interactions'],
      ['1', '/today'],
    ]) {
      await keys.press(key);
      await page.waitForURL(`**${route}`);
    }

    // The heat map is one Tab stop, and the arrows move between its days.
    await page.locator('.compact-heatmap-cell[tabindex="0"]').waitFor();
    const focusableInMain = await page.locator('main').evaluate(
      (main) => [...main.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')].filter((e) => e.tabIndex >= 0).length,
    );
    const heatStops = await page.locator('.compact-heatmap-cell[tabindex="0"]').count();
    check(heatStops === 1, `the heat map has ${heatStops} Tab stops`);
    check(focusableInMain < 120, `${focusableInMain} Tab stops in the today page`);
    await page.locator('.compact-heatmap-cell[tabindex="0"]').focus();
    const start = await page.evaluate(() => document.activeElement?.getAttribute('data-date'));
    await keys.press('ArrowUp');
    const weekBefore = await page.evaluate(() => document.activeElement?.getAttribute('data-date'));
    check(weekBefore && weekBefore < start, `ArrowUp went from ${start} to ${weekBefore}`);
    await keys.press('Home');
    await keys.press('ArrowRight');
    const second = await page.evaluate(() => document.activeElement?.getAttribute('data-date'));
    check(/-02$/.test(second ?? ''), `Home then ArrowRight is on ${second}`);
    check((await page.locator('.compact-heatmap-cell[tabindex="0"]').count()) === 1, 'the roving Tab stop was lost');

    // A day opened from the keyboard: its popover takes the focus, Tab stays among its two
    // buttons, and Escape closes it and gives the focus back to the day.
    await page.locator('.interaction-heatmap[data-state="ready"]').waitFor();
    await keys.press('Enter');
    const dayPopover = page.getByRole('dialog', { name: second });
    await dayPopover.waitFor();
    const onButton = (name) => (f) => f.tag === 'BUTTON' && f.name.includes(name);
    await page
      .waitForFunction(() => document.activeElement?.closest('.heatmap-popover') !== null, null, { timeout: STEP_TIMEOUT })
      .catch(async () => fail(`the day's popover did not take the focus: ${JSON.stringify(await focused())}`));
    check(onButton('查看当日互动')(await focused()), `the popover opened on ${JSON.stringify(await focused())}`);
    await checkAccessibility(page, "a day's popover, by keyboard", { include: '.heatmap-popover' });
    await keys.press('Tab');
    check(onButton('记录当日互动')(await focused()), `Tab went to ${JSON.stringify(await focused())}`);
    await keys.press('Tab');
    check(onButton('查看当日互动')(await focused()), `Tab left the popover for ${JSON.stringify(await focused())}`);
    await keys.press('Escape');
    await dayPopover.waitFor({ state: 'detached' });
    await page
      .waitForFunction((date) => document.activeElement?.getAttribute('data-date') === date, second, {
        timeout: STEP_TIMEOUT,
      })
      .catch(async () => fail(`Escape left the focus on ${JSON.stringify(await focused())}`));

    // Adding a person: N, the name, Tab to the button, Enter.
    await keys.press('2');
    await page.waitForURL('**/persons');
    await keys.press('n');
    const editor = page.getByRole('dialog', { name: '新增人物' });
    await editor.waitFor();
    await page.waitForTimeout(300);
    await expectField('the person editor');
    await keys.type('键盘新人');
    await tabTo('the add button', (f) => f.tag === 'BUTTON' && f.name === '添加人物');
    await checkAccessibility(page, 'person editor, by keyboard', { include: '[role="dialog"]' });
    await keys.press('Enter');
    await editor.waitFor({ state: 'detached' });
    await page.locator('.person-row', { hasText: '键盘新人' }).waitFor();

    // Searching and opening a person: Ctrl+K, the name, Tab to the row, Enter.
    await keys.press('Control+k');
    check((await focused()).tag === 'INPUT', 'Ctrl+K did not focus the search');
    await keys.type('王小明');
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.person-row')];
      return rows.length === 1 && rows[0].textContent.includes('王小明');
    });
    await tabTo('the person row', (f) => f.className.includes('person-row'));
    await keys.press('Enter');
    const detail = page.getByRole('dialog').filter({ hasText: '王小明' }).last();
    await detail.waitFor();
    await page.waitForTimeout(300);
    await keys.press('Escape');
    await detail.waitFor({ state: 'detached' });
    await keys.press('Escape');
    // Everything closed and the focus given back before the next shortcut.
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 0);
    await page.waitForTimeout(300);

    // Recording a contact: I, the person chosen in the picker with the arrows, Enter on the button.
    await keys.press('i');
    const record = page.getByRole('dialog', { name: '记录联系' });
    await record.waitFor();
    await page.waitForTimeout(300);
    await expectField('the contact dialog');
    await tabTo('the person search', (f) => f.tag === 'INPUT' && f.label.startsWith('联系对象'));
    await keys.type('李四');
    await settledOn(record, '李四');
    await keys.press('ArrowDown');
    check((await focused()).role === 'listbox', 'the down arrow did not enter the list');
    await keys.press('Enter');
    await record.getByRole('option', { name: /李四/, selected: true }).waitFor();
    await tabTo('the record button', (f) => f.tag === 'BUTTON' && f.name === '记录联系');
    await keys.press('Enter');
    await record.waitFor({ state: 'detached' });
    const interactions = await invoke('list_interactions', { query: {} });
    check(interactions.items.length === 1, `${interactions.items.length} contacts recorded`);

    // Setting a reminder: R, a title, the person chosen with Space, Enter on the button.
    await keys.press('r');
    const reminder = page.getByRole('dialog', { name: '新增提醒' });
    await reminder.waitFor();
    await page.waitForTimeout(300);
    await expectField('the reminder dialog');
    await keys.type('问问近况');
    await tabTo('the person search', (f) => f.tag === 'INPUT' && f.label.startsWith('提醒谁'));
    await keys.type('李四');
    await settledOn(reminder, '李四');
    await keys.press('ArrowDown');
    await keys.press('Space');
    await reminder.getByRole('option', { name: /李四/, selected: true }).waitFor();
    await tabTo('the create button', (f) => f.tag === 'BUTTON' && f.name === '创建提醒');
    await keys.press('Enter');
    await reminder.waitFor({ state: 'detached' });
    const reminders = await invoke('list_reminders', { query: {} });
    check(
      reminders.items.some((item) => item.title === '问问近况'),
      `the reminder was not created: ${JSON.stringify(reminders.items.map((item) => item.title))}`,
    );
    check(bridge.base.startsWith('http://127.0.0.1'), 'the program is not local');
    await session.photograph('after-keyboard.png');
  } finally {
    await session.close();
  }
});
