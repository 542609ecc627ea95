// What every end-to-end file of the page shares: the real program started headless for a
// throw-away user (its own home, configuration and cache), Debian's Chromium driven by
// playwright-core in the Asia/Shanghai time zone, the program's command bridge for setting up
// records, and screenshots under BUILD_DIR/e2e/<suite>/.
//
//   const session = await openSession({ suite: 'persons', binary });
//   await session.invoke('create_person', { payload: { name: '王小明' } });
//   await session.goto('/persons');
//   await session.photograph('persons-light.png');
//   await session.close();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'frontend', 'package.json'));
export const { chromium } = require('playwright-core');
const { AxeBuilder } = require('@axe-core/playwright');

// The nine routes of the page, in the sidebar's order and then the rest.
export const ROUTES = ['/today', '/persons', '/graph', '/interactions', '/profile', '/tags', '/archives', '/reminders', '/projects'];

export const STEP_TIMEOUT = 20_000;
export const TIME_ZONE = 'Asia/Shanghai';
export const CHROMIUM_PATH = process.env.KITHWARD_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function fail(message) {
  throw new Error(message);
}

export function check(condition, message) {
  if (!condition) fail(message);
}

// The program path from the command line (default build/kithward).
export function programPath(argv = process.argv) {
  return path.resolve(argv[2] ?? path.join(root, 'build', 'kithward'));
}

// Starts `kithward --headless` and resolves with its page address and bridge token. When
// `workspace` is given, the program reopens it at start, as it reopens the remembered one.
export function startProgram({ binary, temp, workspace, env: extraEnv = {} }) {
  const env = {
    ...process.env,
    TZ: TIME_ZONE,
    HOME: path.join(temp, 'home'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
    XDG_CACHE_HOME: path.join(temp, 'cache'),
    XDG_DATA_HOME: path.join(temp, 'data'),
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (workspace) {
    const config = path.join(env.XDG_CONFIG_HOME, 'com.kithward.desktop');
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, 'workspace-selection.json'), JSON.stringify({ path: workspace }));
  }
  const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const ready = new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`no address within 30 s; stderr:\n${stderr}`)), 30_000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/^Kithward: (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/m);
      if (match) {
        clearTimeout(timer);
        resolve({ base: match[1], token: match[2], address: `${match[1]}/#token=${match[2]}` });
      }
    });
    child.on('exit', (code) => reject(new Error(`kithward ended early (${code}); stderr:\n${stderr}`)));
  });
  return { child, ready, stderr: () => stderr };
}

export function stopProgram(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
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

// Calls a command through the program's bridge, as the page does; resolves with the
// command's answer (a write's envelope as it is: its record is `.data`) or rejects with its error.
export async function invokeCommand(bridge, cmd, args = {}) {
  const response = await fetch(`${bridge.base}/__shell/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kithward-Token': bridge.token },
    body: JSON.stringify({ cmd, args }),
  });
  const text = await response.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = text;
  }
  if (!response.ok || (body && typeof body === 'object' && body.ok === false)) {
    throw new Error(`${cmd} failed: ${text}`);
  }
  // {"ok":true,"value":V}; a write answers V = {data, persistence, warnings}.
  return body.value;
}

// One program, one browser and one page with a workspace open. Options:
//   suite      names the screenshot folder BUILD_DIR/e2e/<suite>/
//   binary     the program (default: from the command line)
//   workspace  an existing workspace folder to open; else a fresh one is created
//   theme      'light' or 'dark' for the first load
//   locale     the browser's locale (default zh-CN)
//   skipIntro  mark the onboarding and the shortcut hint as seen (default true)
// A noisy 1600 × 1200 picture, drawn in the page: several megabytes as a PNG, for the
// avatar uploads that must be scaled down.
export async function bigPng(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 1600;
    canvas.height = 1200;
    const context = canvas.getContext('2d');
    const image = context.createImageData(1600, 1200);
    for (let i = 0; i < image.data.length; i++) image.data[i] = (i * 2654435761) >>> 24;
    context.putImageData(image, 0, 0);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  return Buffer.from(base64, 'base64');
}

export async function openSession({
  suite,
  binary = programPath(),
  workspace,
  theme = 'light',
  locale = 'zh-CN',
  skipIntro = true,
  viewport = { width: 1280, height: 820 },
  env,
} = {}) {
  check(fs.existsSync(binary), `no program at ${binary}`);
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), `kithward-e2e-${suite ?? 'page'}-`));
  const shots = path.join(path.dirname(binary), 'e2e', suite ?? 'page');
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });

  let folder = workspace;
  if (!folder) {
    fs.mkdirSync(path.join(temp, 'vaults'), { recursive: true });
    folder = path.join(temp, 'vaults', 'e2e');
  }
  const program = startProgram({ binary, temp, workspace: workspace ? folder : undefined, env });
  const bridge = await program.ready;
  const invoke = (cmd, args) => invokeCommand(bridge, cmd, args);
  if (!workspace) await invoke('create_workspace', { parentPath: path.dirname(folder), name: path.basename(folder) });

  const context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
    executablePath: CHROMIUM_PATH,
    headless: true,
    locale,
    timezoneId: TIME_ZONE,
    viewport,
    acceptDownloads: true,
    args: CHROMIUM_ARGS,
  });
  await context.addInitScript(
    ({ theme, skipIntro }) => {
      if (localStorage.getItem('kithward:e2e-prepared') === 'true') return;
      localStorage.setItem('kithward:e2e-prepared', 'true');
      localStorage.setItem('kithward-theme', theme);
      if (skipIntro) {
        localStorage.setItem('kithward:onboarding-completed', 'true');
        localStorage.setItem('kithward:shortcut-hint-shown', 'true');
      }
    },
    { theme, skipIntro },
  );
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(STEP_TIMEOUT);
  // KITHWARD_E2E_SLOWDOWN=N runs the page's CPU N times slower, as on a small, busy machine:
  // a suite that passes only on a fast one is waiting for the wrong thing.
  const slowdown = Number(process.env.KITHWARD_E2E_SLOWDOWN ?? 0);
  if (slowdown > 1) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  }
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));

  // The first visit hands the token over; later visits keep the session's cookie.
  await page.goto(bridge.address);
  await page.locator('.app-shell, [data-testid="workspace-setup"]').first().waitFor();

  const session = {
    temp,
    shots,
    folder,
    bridge,
    program,
    context,
    page,
    pageErrors,
    invoke,
    // Goes to a route of the page as a user would by its address.
    async goto(route) {
      await page.goto(`${bridge.base}${route}`);
      await page.locator('.app-shell').waitFor();
    },
    async setTheme(next) {
      await page.evaluate((value) => localStorage.setItem('kithward-theme', value), next);
      await page.reload();
      await page.locator('.app-shell').waitFor();
    },
    // A picture is taken once every image on the page has arrived.
    async photograph(name) {
      await page.waitForFunction(() => [...document.images].every((img) => img.complete && img.naturalWidth > 0));
      await page.screenshot({ path: path.join(shots, name), animations: 'disabled' });
    },
    async close() {
      await context.close().catch(() => {});
      await stopProgram(program.child);
      fs.rmSync(temp, { recursive: true, force: true });
      check(pageErrors.length === 0, `the page threw: ${pageErrors.join('\n')}`);
    },
  };
  return session;
}

// Runs one suite: prints its name and time, and exits non-zero on a failure.
export async function runSuite(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log(`e2e ${name}: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  } catch (error) {
    console.error(`e2e ${name}: FAILED\n${error?.stack ?? error}`);
    process.exitCode = 1;
  }
}

// The rules axe-core checks: WCAG 2.1, levels A and AA.
export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// Runs axe-core on what the page shows now (or on `include`, a selector) and answers the
// serious and critical violations as text lines naming the rule, its nodes and `where`.
// `record`, when given, is an array that receives every violation found (any impact) as
// {where, id, impact, nodes}, for a count across a run.
export async function auditAccessibility(page, where, { include, record } = {}) {
  // Animations are finished first: a half-faded dialog reads as low contrast.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {}))),
  );
  // Legacy mode runs axe in the page itself: the page has no frames, and no extra tab opens.
  let builder = new AxeBuilder({ page }).withTags(AXE_TAGS).setLegacyMode(true);
  if (include) builder = builder.include(include);
  const { violations } = await builder.analyze();
  if (record) {
    for (const violation of violations) {
      record.push({ where, id: violation.id, impact: violation.impact, nodes: violation.nodes.length });
    }
  }
  return violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => {
      const nodes = violation.nodes
        .slice(0, 4)
        .map((node) => {
          const why = node.failureSummary?.split('\n').slice(1, 2).join('').trim() ?? '';
          return `    ${node.target.join(' ')}  ${node.html.slice(0, 160)}\n      ${why}`;
        })
        .join('\n');
      return `${where}: ${violation.id} (${violation.impact}, ${violation.nodes.length} nodes): ${violation.help}\n${nodes}`;
    });
}

// Fails on any serious or critical violation that axe-core finds on the page now.
export async function checkAccessibility(page, where, options = {}) {
  const found = await auditAccessibility(page, where, options);
  check(found.length === 0, `accessibility violations:\n${found.join('\n')}`);
}
