// The settings dialog in a real browser against the real program: theme and language
// survive a reload; the data vault shows its path, and a write that waits while the
// folder is away; a second workspace opened through its preview shows its data after the
// reload; a waiting write that another program's edit made impossible is named with its
// reason and given up; and the update panel checks, downloads (with its progress bar) and installs
// against a local HTTPS feed, then shows the restart notice. The updater part runs
// kithward_test_feed (the program built with the test feed's address and the test key)
// from a copy in a temporary prefix, so the installation replaces the copy, never the
// build.
// Screenshots in light and dark are left in BUILD_DIR/e2e/settings/.
//   node tests/e2e/settings.e2e.mjs [path/to/kithward]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { check, openSession, programPath, root, runSuite } from './support.mjs';

const binary = programPath();
const buildDir = path.dirname(binary);
const shots = path.join(buildDir, 'e2e', 'settings');

async function shoot(page, name) {
  await page.waitForTimeout(250); // the dialog's entrance
  await page.screenshot({
    path: path.join(shots, name),
    animations: 'disabled',
  });
}

async function openSettings(page) {
  await page
    .locator('.app-sidebar-footer button', { hasText: '设置' })
    .or(page.getByRole('button', { name: 'Settings' }))
    .first()
    .click();
  await page.locator('.settings-dialog').waitFor();
}

async function closeSettings(page) {
  await page.keyboard.press('Escape');
  await page.locator('.settings-dialog').waitFor({ state: 'detached' });
}

// The local feed: a certificate authority and a server certificate made for this run (the
// test program trusts BUILD_DIR/update-feed/ca.pem), the manifest and a package signed
// with the test key, sent slowly enough that the progress bar shows.
function makeFeed(temp) {
  const config = JSON.parse(fs.readFileSync(path.join(buildDir, 'generated', 'kithward_test_feed.json'), 'utf8'));
  const feedUrl = new URL(config.updater.endpoints[0]);
  const caFile = config.updater.ca_file;
  const dir = path.dirname(caFile);
  fs.mkdirSync(dir, { recursive: true });
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    'req',
    '-x509',
    ...ec,
    '-keyout',
    path.join(dir, 'ca.key'),
    '-out',
    caFile,
    '-days',
    '2',
    '-subj',
    '/CN=Kithward e2e CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  );
  fs.writeFileSync(path.join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  openssl(
    'req',
    ...ec,
    '-keyout',
    path.join(dir, 'server.key'),
    '-out',
    path.join(dir, 'server.csr'),
    '-subj',
    '/CN=127.0.0.1',
  );
  openssl(
    'x509',
    '-req',
    '-in',
    path.join(dir, 'server.csr'),
    '-CA',
    caFile,
    '-CAkey',
    path.join(dir, 'ca.key'),
    '-CAcreateserial',
    '-out',
    path.join(dir, 'server.pem'),
    '-days',
    '2',
    '-extfile',
    path.join(dir, 'server.ext'),
  );

  // The release: the program and its module, as the release script packs them.
  const content = path.join(temp, 'release');
  fs.mkdirSync(content);
  fs.copyFileSync(path.join(buildDir, 'kithward_test_feed'), path.join(content, 'kithward'));
  fs.copyFileSync(path.join(buildDir, 'kithward_desktop.so'), path.join(content, 'kithward_desktop.so'));
  const platform = `linux-${os.arch() === 'x64' ? 'x86_64' : os.arch() === 'arm64' ? 'aarch64' : os.arch()}`;
  const packageFile = path.join(temp, 'kithward-1.0.1.tar.gz');
  execFileSync('tar', ['-czf', packageFile, '-C', content, 'kithward', 'kithward_desktop.so']);
  execFileSync(
    'minisign',
    ['-S', '-s', path.join(root, 'tests/updater/test_key.key'), '-m', packageFile, '-t', `kithward 1.0.1 ${platform}`],
    {
      stdio: 'ignore',
    },
  );
  const pkg = fs.readFileSync(packageFile);
  const manifest = JSON.stringify({
    version: '1.0.1',
    date: '2026-12-20T08:00:00Z',
    notes: '更快的人物列表。\n修正若干问题。',
    platforms: {
      [platform]: {
        url: `https://127.0.0.1:${feedUrl.port}/packages/kithward-1.0.1.tar.gz`,
        signature: fs.readFileSync(`${packageFile}.minisig`, 'utf8'),
      },
    },
  });
  const server = https.createServer(
    {
      key: fs.readFileSync(path.join(dir, 'server.key')),
      cert: fs.readFileSync(path.join(dir, 'server.pem')),
    },
    (req, res) => {
      if (req.url === feedUrl.pathname) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(manifest);
        return;
      }
      if (req.url === '/packages/kithward-1.0.1.tar.gz') {
        res.writeHead(200, {
          'Content-Type': 'application/gzip',
          'Content-Length': pkg.length,
        });
        const chunk = Math.ceil(pkg.length / 40);
        let offset = 0;
        const timer = setInterval(() => {
          if (offset >= pkg.length) {
            clearInterval(timer);
            res.end();
            return;
          }
          res.write(pkg.subarray(offset, offset + chunk));
          offset += chunk;
        }, 75);
        return;
      }
      res.writeHead(404);
      res.end();
    },
  );
  return listenOnFixedPort(server, Number(feedUrl.port)).then(() => ({ server, pkg }));
}

// The feed's port is built into the test program, so another one cannot be taken. Another
// process may hold it for a moment (a connection closing); wait for it, then say plainly
// which port was taken.
async function listenOnFixedPort(server, port) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      return;
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || attempt === 40) {
        throw new Error(`the update feed could not listen on 127.0.0.1:${port}: ${error.message}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }
}

await runSuite('settings', async () => {
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-e2e-settings-'));
  // The program and its module in a prefix of their own, where an update may replace them.
  const prefix = path.join(temp, 'prefix');
  fs.mkdirSync(prefix);
  const program = path.join(prefix, 'kithward_test_feed');
  fs.copyFileSync(path.join(buildDir, 'kithward_test_feed'), program);
  fs.chmodSync(program, 0o755);
  fs.copyFileSync(path.join(buildDir, 'kithward_desktop.so'), path.join(prefix, 'kithward_desktop.so'));
  const feed = await makeFeed(temp);

  const session = await openSession({ suite: 'settings', binary: program });
  const { page, invoke } = session;
  try {
    // --- Theme and language survive a reload ---
    await openSettings(page);
    await page.locator('[data-theme-choice="dark"]').click();
    await page.locator('[data-language-choice="en"]').click();
    await page.getByText('Data vault').or(page.getByText('Appearance')).first().waitFor();
    await page.reload();
    await page.locator('.app-shell').waitFor();
    check(
      await page.evaluate(() => document.documentElement.classList.contains('dark')),
      'the dark theme did not survive the reload',
    );
    check(
      (
        await page.evaluate(() => [localStorage.getItem('kithward-theme'), localStorage.getItem('kithward-language')])
      ).join() === 'dark,en',
      'the choices were not stored',
    );
    await openSettings(page);
    check(
      (await page.locator('[data-language-choice="en"][aria-pressed="true"]').count()) === 1,
      'English is not the chosen language after the reload',
    );
    await page.getByText('Check for updates').waitFor();
    await shoot(page, 'settings-english-dark.png');
    await page.locator('[data-language-choice="zh-CN"]').click();
    await page.getByText('检查更新').waitFor();

    // --- The vault: its path, and a write that waits while the folder is away ---
    await page.locator('[data-vault-path]', { hasText: session.folder }).waitFor();
    check((await page.locator('[data-vault-pending]').innerText()).includes('0'), 'writes wait in a fresh workspace');
    await shoot(page, 'settings-dark.png');
    await closeSettings(page);
    const away = `${session.folder}-away`;
    fs.renameSync(session.folder, away);
    const created = await invoke('create_person', {
      payload: { name: '离线时写下的人' },
    });
    check(created.persistence === 'pending_workspace', `the write was not queued: ${JSON.stringify(created)}`);
    await openSettings(page);
    await page.locator('[data-vault-pending]', { hasText: /待写入：\s*1/ }).waitFor();
    await page.locator('[data-vault-path]', { hasText: session.folder }).waitFor();
    await shoot(page, 'settings-vault-pending-dark.png');
    await closeSettings(page);
    fs.renameSync(away, session.folder);
    await invoke('retry_pending_operations');

    // --- A waiting write another program made impossible: named, its reason shown, given up ---
    const kept = await invoke('create_person', { payload: { name: '外部修改的人', city: '杭州' } });
    const manifestFile = path.join(session.folder, 'kithward.workspace.json');
    const intact = fs.readFileSync(manifestFile, 'utf8');
    fs.writeFileSync(manifestFile, '{broken');
    const queued = await invoke('update_person', {
      id: kept.data.id,
      payload: { name: '排队中的修改', city: '杭州' },
    });
    check(queued.persistence === 'pending_workspace', `the edit was not queued: ${JSON.stringify(queued)}`);
    const keptFile = path.join(session.folder, 'people', `${kept.data.entity_id}.md`);
    fs.writeFileSync(
      keptFile,
      fs
        .readFileSync(keptFile, 'utf8')
        .replace('city: 杭州', 'city: 苏州')
        .replace(/^revision: 1$/m, 'revision: 2'),
    );
    fs.writeFileSync(manifestFile, intact);
    await openSettings(page);
    await page.locator('[data-pending-write]').waitFor();
    await page.getByRole('button', { name: '重试写入' }).click();
    await page.locator('[data-pending-failure]', { hasText: '待提交操作与当前 Workspace 版本冲突。' }).waitFor();
    check(
      (await page.locator('[data-pending-name]').innerText()).includes('排队中的修改'),
      'the failed write is not named',
    );
    await shoot(page, 'settings-pending-failed-dark.png');
    await page.locator('[data-pending-discard]').click();
    await page.locator('[data-confirm-host] .app-modal-footer button', { hasText: '放弃' }).click();
    await page.getByText('已放弃这项更改。').waitFor();
    await page.locator('[data-pending-writes]').waitFor({ state: 'detached' });
    const shown = await invoke('get_person', { id: kept.data.id });
    check(shown.name === '外部修改的人' && shown.city === '苏州', `the page shows ${JSON.stringify(shown)}`);
    await closeSettings(page);

    // --- Light theme pictures ---
    await openSettings(page);
    await page.locator('[data-theme-choice="light"]').click();
    await page.locator('[data-vault-pending]', { hasText: /待写入：\s*0/ }).waitFor();
    await page.locator('[data-vault-connection="connected"]').waitFor();
    await shoot(page, 'settings-light.png');
    await closeSettings(page);

    // --- A second workspace, opened through its preview ---
    const second = path.join(path.dirname(session.folder), 'second');
    await invoke('create_workspace', {
      parentPath: path.dirname(second),
      name: 'second',
    });
    const person = await invoke('create_person', {
      payload: { name: '第二仓库的人' },
    });
    await invoke('create_text_archive', {
      payload: {
        person_id: person.data.id,
        title: '第二仓库的档案',
        content_text: '只在第二个仓库里。',
      },
    });
    await invoke('open_workspace', { path: session.folder });
    await openSettings(page);
    await page.getByRole('button', { name: '切换仓库' }).click();
    page.once('dialog', (dialog) => dialog.accept(second));
    await page.getByRole('button', { name: /打开已有仓库/ }).click();
    const preview = page.locator('[data-workspace-preview]');
    await preview.waitFor();
    check((await preview.innerText()).includes(second), 'the preview does not name the folder');
    await shoot(page, 'settings-preview-light.png');
    await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: '打开仓库' }).click()]);
    await page.locator('.app-shell').waitFor();
    await session.goto('/archives');
    await page.getByText('第二仓库的档案').first().waitFor();
    const status = await invoke('get_workspace_status');
    check(status.path === second, `the back end did not switch: ${status.path}`);

    // --- Check, download with progress, install and restart against the local feed ---
    await openSettings(page);
    await page.getByRole('button', { name: '检查更新' }).click();
    await page.getByText('发现新版本 1.0.1').waitFor();
    await page.getByText('1.0.0 → 1.0.1').waitFor();
    await page.getByRole('button', { name: '下载更新' }).click();
    await page.locator('[role="progressbar"]').waitFor();
    await page.keyboard.press('Escape');
    check((await page.locator('.settings-dialog').count()) === 1, 'Escape closed the dialog while downloading');
    await shoot(page, 'settings-updater-downloading-light.png');
    await page.getByText('下载完成，更新包签名验证通过。').waitFor({ timeout: 60_000 });
    const before = fs.statSync(program).ino;
    await page.getByRole('button', { name: '安装更新' }).click();
    await page.getByText('更新已安装，重启后生效。').waitFor({ timeout: 60_000 });
    check(fs.statSync(program).ino !== before, 'the program file was not replaced');
    check(
      fs.readFileSync(program).equals(fs.readFileSync(path.join(temp, 'release', 'kithward'))),
      'the installed program is not the package',
    );
    check(!fs.readdirSync(prefix).some((name) => name.startsWith('.kithward-update-')), 'the update left files behind');
    await page.locator('[data-theme-choice="dark"]').click();
    await shoot(page, 'settings-updater-installed-dark.png');

    check(feed.pkg.length > 0, 'no package');
  } finally {
    await session.close();
    feed.server.close();
    fs.rmSync(temp, { recursive: true, force: true });
  }
});
