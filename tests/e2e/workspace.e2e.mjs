// End to end in a real browser: starts `kithward --headless` for a throw-away user, opens
// the printed address in Debian's Chromium (driven by playwright-core), creates a workspace
// through the page, writes a file into the workspace folder from outside, and waits for
// "workspace-changed" and "domain-invalidated" to reach the page.
//   node tests/e2e/workspace.e2e.mjs [path/to/kithward]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const binary = path.resolve(process.argv[2] ?? path.join(root, 'build', 'kithward'));
const chromiumPath = process.env.KITHWARD_CHROMIUM ?? '/usr/bin/chromium';
const started = Date.now();
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-e2e-'));
const STEP_TIMEOUT = 20_000;

function fail(message) {
  throw new Error(message);
}

// Starts the program and resolves with the page address it prints.
function startProgram() {
  const env = {
    ...process.env,
    HOME: path.join(temp, 'home'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
    XDG_CACHE_HOME: path.join(temp, 'cache'),
  };
  const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const address = new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`no address within 15 s; stderr:\n${stderr}`)), 15_000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/^Kithward: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64})$/m);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`kithward ended early (${code}); stderr:\n${stderr}`)));
  });
  return { child, address, stderr: () => stderr };
}

function stopProgram(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) {
      resolve(child.exitCode);
      return;
    }
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(signal ? `signal ${signal}` : code);
    });
    child.kill('SIGTERM');
  });
}

async function main() {
  if (!fs.existsSync(binary)) fail(`no program at ${binary}`);
  const program = startProgram();
  let context;
  let page;
  try {
    const address = await program.address;
    context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
      executablePath: chromiumPath,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(STEP_TIMEOUT);

    const parent = path.join(temp, 'vaults');
    fs.mkdirSync(parent);
    const prompts = [];
    page.on('dialog', async (dialog) => {
      prompts.push(dialog.message());
      await dialog.accept(parent);
    });

    await page.goto(address);
    await page.getByTestId('status-state').filter({ hasText: '未配置' }).waitFor();
    await page.getByTestId('events-state').filter({ hasText: '已订阅' }).waitFor();
    if (page.url().includes('token=')) fail(`the token stayed in the address: ${page.url()}`);

    // Create a workspace through the page: the folder dialog of browser mode is a prompt.
    await page.getByTestId('choose-parent').click();
    await page.getByTestId('choose-parent').filter({ hasText: parent }).waitFor();
    if (prompts[0] !== '选择暖邻仓库的保存位置') fail(`unexpected prompt: ${prompts[0]}`);
    await page.getByTestId('create-name').fill('e2e-仓库');
    await page.getByTestId('create').click();
    await page.getByTestId('status-state').filter({ hasText: '已连接' }).waitFor();
    const workspace = path.join(parent, 'e2e-仓库');
    const shown = await page.getByTestId('status-path').textContent();
    if (shown !== workspace) fail(`status path ${shown}, expected ${workspace}`);
    if (!fs.existsSync(path.join(workspace, 'kithward.workspace.json'))) fail('no manifest was written');

    // An outside program edits the workspace; the watcher notices within its 2 s period.
    const file = 'people/0b6f4c7e-6a33-4b8e-9d43-3f1c2d5e8a10.md';
    fs.writeFileSync(path.join(workspace, file), '---\nname: 外部写入\n---\n');
    await page
      .locator('[data-testid="events"] li[data-event="workspace-changed"]')
      .filter({ hasText: file })
      .waitFor();
    await page
      .locator('[data-testid="events"] li[data-event="domain-invalidated"]')
      .filter({ hasText: '{"domains":["people"]}' })
      .waitFor();
    // The page refreshed its status on the event: the new file is counted.
    await page.getByTestId('status-counts').filter({ hasText: 'person 1' }).waitFor();

    // A reload keeps the bridge (the token waits in the tab's session storage).
    await page.reload();
    await page.getByTestId('status-state').filter({ hasText: '已连接' }).waitFor();
  } catch (error) {
    if (page) {
      const shot = path.join(os.tmpdir(), 'kithward-e2e-failure.png');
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
    if (!process.exitCode) console.log(`e2e: workspace through the browser passed (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  },
  (error) => {
    console.error(`e2e: FAILED: ${error.stack ?? error}`);
    process.exitCode = 1;
  },
);
