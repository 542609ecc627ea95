// End to end in a real browser: starts `kithward --headless` for a throw-away user, opens
// the printed address in Debian's Chromium (driven by playwright-core) and walks a first
// run: splash → setup screen → a command error shown → a workspace created in a folder
// chosen through the browser-mode prompt → onboarding after its delay → skip → the today
// route; then the back end's events for an outside edit, a reload on another route, the
// dark theme over a reload, and the page's security policy.
// Screenshots of the setup screen and of the layout in both themes are left in
// BUILD_DIR/e2e/workspace/ (BUILD_DIR being the program's folder).
//   node tests/e2e/workspace.e2e.mjs [path/to/kithward]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  CHROMIUM_ARGS,
  CHROMIUM_PATH,
  STEP_TIMEOUT,
  chromium,
  fail,
  root,
  startProgram,
  stopProgram,
} from './support.mjs';

const binary = path.resolve(process.argv[2] ?? path.join(root, 'build', 'kithward'));
const shots = path.join(path.dirname(binary), 'e2e', 'workspace');
const started = Date.now();
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-e2e-'));

// A picture is taken once every image on the page has arrived.
async function photograph(page, name) {
  await page.waitForFunction(() => [...document.images].every((img) => img.complete && img.naturalWidth > 0));
  await page.screenshot({ path: path.join(shots, name), animations: 'disabled' });
}

function check(condition, message) {
  if (!condition) fail(message);
}

// Starts the program and resolves with the page address it prints.
async function main() {
  if (!fs.existsSync(binary)) fail(`no program at ${binary}`);
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  const program = startProgram({ binary, temp });
  let context;
  let page;
  try {
    const { address } = await program.ready;
    context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
      executablePath: CHROMIUM_PATH,
      headless: true,
      locale: 'zh-CN',
      viewport: { width: 1280, height: 820 },
      args: CHROMIUM_ARGS,
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(STEP_TIMEOUT);
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));

    const parent = path.join(temp, 'vaults');
    const notAWorkspace = path.join(temp, 'just-a-folder');
    fs.mkdirSync(parent);
    fs.mkdirSync(notAWorkspace);
    const prompts = [];
    const answers = [];
    page.on('dialog', async (dialog) => {
      prompts.push(dialog.message());
      await dialog.accept(answers.shift() ?? '');
    });

    // The first status answer is held back until the splash has been seen: the page may ask
    // for it before its first render, so a fixed delay can run out, on a busy machine, before
    // the splash is drawn, and the setup screen then rightly takes its place at once.
    let held = false;
    let splashSeen;
    const splashShown = new Promise((resolve) => {
      splashSeen = resolve;
    });
    await page.route('**/__shell/invoke', async (route) => {
      if (!held && (route.request().postData() ?? '').includes('"get_workspace_status"')) {
        held = true;
        const cap = setTimeout(splashSeen, STEP_TIMEOUT);
        await splashShown;
        clearTimeout(cap);
      }
      await route.continue();
    });

    const response = await page.goto(address);
    const policy = response.headers()['content-security-policy'] ?? '';
    for (const part of ["script-src 'self'", "connect-src 'self'", "img-src 'self' data: blob:", "style-src 'self' 'unsafe-inline'"]) {
      check(policy.includes(part), `the page's policy lacks ${part}: ${policy}`);
    }
    await page.getByTestId('splash').getByText('正在连接工作区').waitFor();
    splashSeen();
    await page.getByTestId('workspace-setup').waitFor();
    check(!page.url().includes('token='), `the token stayed in the address: ${page.url()}`);
    await page.getByRole('heading', { name: '选择你的暖邻仓库' }).waitFor();
    await photograph(page, 'setup.png');

    // An inline script is refused by the policy.
    const inline = await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      return window.__inlineRan === true;
    });
    check(!inline, 'an inline script ran despite the policy');

    // A command error's own message is shown: a folder that holds no workspace.
    answers.push(notAWorkspace);
    await page.getByRole('button', { name: /打开已有仓库/ }).click();
    const alert = page.getByRole('alert');
    await alert.filter({ hasText: '无法读取工作区清单，确认路径是否包含有效的暖邻仓库。' }).waitFor();
    const alertText = (await alert.textContent()) ?? '';
    check(!alertText.includes('未知错误') && !alertText.includes('{'), `the error is shown raw: ${alertText}`);
    check(prompts[0] === '选择已有暖邻仓库', `unexpected prompt: ${prompts[0]}`);
    await page.getByRole('button', { name: '返回' }).click();

    // Create a workspace; the folder dialog of browser mode is a prompt.
    await page.getByRole('button', { name: /创建新仓库/ }).click();
    answers.push(parent);
    await page.getByTestId('choose-parent').click();
    await page.getByTestId('choose-parent').filter({ hasText: parent }).waitFor();
    check(prompts[1] === '选择暖邻仓库的保存位置', `unexpected prompt: ${prompts[1]}`);
    await page.getByTestId('vault-name').fill('  e2e-仓库 ');
    await page.getByTestId('create-target').filter({ hasText: `将创建：${parent}/e2e-仓库` }).waitFor();
    await page.getByTestId('create').click();
    await page.getByTestId('route-today').waitFor();
    check(new URL(page.url()).pathname === '/today', `after creating, the address is ${page.url()}`);
    const workspace = path.join(parent, 'e2e-仓库');
    check(fs.existsSync(path.join(workspace, 'kithward.workspace.json')), 'no manifest was written');

    // The onboarding opens after its delay; skipping stores the choice.
    const onboarding = page.getByTestId('onboarding');
    await onboarding.getByText('欢迎来到暖邻').waitFor();
    await onboarding.getByRole('button', { name: '开始探索' }).click();
    await onboarding.getByText('2 / 4').waitFor();
    check(new URL(page.url()).pathname === '/today', 'the first step moved away from today');
    await photograph(page, 'onboarding.png');
    await onboarding.getByRole('button', { name: '跳过' }).click();
    await onboarding.waitFor({ state: 'detached' });
    check((await page.evaluate(() => localStorage.getItem('kithward:onboarding-completed'))) === 'true', 'the skipped onboarding was not remembered');
    await page.getByTestId('route-today').waitFor();

    // The shortcut hint shows 2 s after the layout; the light layout is photographed with it.
    await page.getByTestId('shortcut-hint').waitFor();
    await photograph(page, 'layout-light.png');
    await page.getByTestId('shortcut-hint').getByRole('button', { name: '关闭' }).click();
    check((await page.evaluate(() => localStorage.getItem('kithward:shortcut-hint-shown'))) === 'true', 'the closed hint was not remembered');

    // Ctrl+K puts the cursor in the global search.
    await page.keyboard.press('Control+k');
    check(await page.evaluate(() => document.activeElement?.hasAttribute('data-global-search') === true), 'mod+k did not focus the search');
    await page.locator('main').click({ position: { x: 5, y: 400 } });

    // An outside program edits the workspace; the watcher notices within its 2 s period
    // and the bridge carries both events to the page.
    // The file is written once both listeners are on the open event stream (`listen` answers then).
    await page.evaluate(async () => {
      window.__events = [];
      await Promise.all(
        ['workspace-changed', 'domain-invalidated'].map((name) =>
          window.__KITHWARD_SHELL__.listen(name, (payload) => window.__events.push({ name, payload })),
        ),
      );
    });
    const file = 'people/0b6f4c7e-6a33-4b8e-9d43-3f1c2d5e8a10.md';
    fs.writeFileSync(path.join(workspace, file), '---\nname: 外部写入\n---\n');
    await page.waitForFunction(
      (name) =>
        window.__events.some((e) => e.name === 'workspace-changed' && e.payload.paths.includes(name)) &&
        window.__events.some((e) => e.name === 'domain-invalidated' && JSON.stringify(e.payload) === '{"domains":["people"]}'),
      file,
    );

    // The sidebar navigates through the history; a reload keeps the route.
    await page.locator('[data-route="persons"]').click();
    await page.getByTestId('route-persons').waitFor();
    check(new URL(page.url()).pathname === '/persons', `the sidebar led to ${page.url()}`);
    await page.reload();
    await page.getByTestId('route-persons').waitFor();
    check((await page.locator('.app-sidebar-item.is-selected').getAttribute('data-route')) === 'persons', 'the reloaded page lost its route');
    await page.goBack();
    await page.getByTestId('route-today').waitFor();

    // The dark theme, chosen in the settings, survives a reload.
    await page.getByRole('button', { name: '设置' }).click();
    await page.locator('[role="dialog"][data-phase="visible"]').waitFor();
    await photograph(page, 'settings-light.png');
    await page.locator('[data-theme-choice="dark"]').click();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.reload();
    await page.getByTestId('route-today').waitFor();
    const theme = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      attribute: document.documentElement.getAttribute('data-theme'),
      stored: localStorage.getItem('kithward-theme'),
      background: getComputedStyle(document.body).backgroundColor,
    }));
    check(theme.dark && theme.attribute === 'dark' && theme.stored === 'dark', `the dark theme did not persist: ${JSON.stringify(theme)}`);
    check(theme.background === 'rgb(7, 9, 13)', `the dark page is drawn ${theme.background}`);
    await photograph(page, 'layout-dark.png');

    // The onboarding, once skipped, stays away.
    check((await page.getByTestId('onboarding').count()) === 0, 'the onboarding came back');
    check(pageErrors.length === 0, `the page threw: ${pageErrors.join('\n')}`);
  } catch (error) {
    if (page) {
      const shot = path.join(shots, 'failure.png');
      await page.screenshot({ path: shot }).catch(() => {});
      console.error(`screenshot: ${shot}`);
    }
    console.error(`program stderr:\n${program.stderr()}`);
    throw error;
  } finally {
    if (context) await context.close().catch(() => {});
    const code = await stopProgram(program.child);
    if (code !== 0) console.error(`kithward ended with ${code}`);
    fs.rmSync(temp, { recursive: true, force: true });
    if (code !== 0) process.exitCode = 1;
  }
}

main().then(
  () => {
    if (!process.exitCode) {
      console.log(`e2e: first run through the browser passed (${((Date.now() - started) / 1000).toFixed(1)} s); screenshots in ${shots}`);
    }
  },
  (error) => {
    console.error(`e2e: FAILED: ${error.stack ?? error}`);
    process.exitCode = 1;
  },
);
