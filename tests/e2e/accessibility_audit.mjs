// The page as assistive technology meets it: axe-core (WCAG 2.1 A and AA) on every route of a
// generated S workspace and on the dialogs and drawers a user opens from them, in the light
// and the dark theme and in both languages (the drawers with tags in their own colours in all
// four pairs); any serious or critical violation fails the suite,
// and all of them are listed at once. A count of every violation found, by rule and impact,
// is printed (and written to BUILD_DIR/e2e/<suite>/violations.json).
// Two suites run it, one per theme, so that the two halves run side by side:
//   node tests/e2e/accessibility_light.e2e.mjs [path/to/kithward]
//   node tests/e2e/accessibility_dark.e2e.mjs [path/to/kithward]
// (KITHWARD_AXE_TRACE=1 prints each check)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROUTES, auditAccessibility, check, openSession, programPath, runSuite } from './support.mjs';

async function settle(page) {
  await page.waitForLoadState('networkidle', { timeout: 2000 }).catch(() => {});
  await page.waitForTimeout(300);
}

// The variants that check every route; the others check only the surfaces in TAGGED.
const ROUTES_IN = { 'light zh-CN': true, 'dark en': true };
// The surfaces that show tags in their own colours.
const TAGGED = new Set(['person detail', 'project drawer', 'tag drawer', 'organization drawer']);

// The dialogs and drawers, each opened from its route as a user does, checked, and closed.
function surfaces(page) {
  const main = page.locator('main');
  const button = (name) => page.getByRole('button', { name, exact: true }).first();
  const dialog = page.getByRole('dialog').last();
  return [
    ['quick record', '/today', () => page.keyboard.press('i')],
    ['person editor', '/persons', () => page.keyboard.press('n')],
    ['reminder dialog', '/reminders', () => page.keyboard.press('r')],
    ['person detail', '/persons', () => main.locator('.person-row').first().click()],
    [
      'relationship dialog',
      '/persons',
      async () => {
        await main.locator('.person-row').first().click();
        await dialog.waitFor();
        await dialog.getByRole('button', { name: /^(关系|Relationships?)$/ }).first().click();
      },
    ],
    ['management dialog', '/persons', () => button(/组织管理|Manage organizations/).click()],
    ['batch edit', '/persons', async () => {
      await button(/选择当前页|Select this page/).click();
      await button(/批量修改|Batch edit/).click();
    }],
    ['project form', '/projects', () => button(/新增项目|Add project/).click()],
    ['project drawer', '/projects', () => main.locator('.project-card').first().click()],
    ['tag drawer', '/tags', () => main.locator('.tag-card button').first().click()],
    [
      'organization drawer',
      '/persons',
      async () => {
        await button(/组织管理|Manage organizations/).click();
        await dialog.waitFor();
        await dialog.getByRole('button', { name: /^(查看|View)$/ }).first().click();
        await page.locator('.drawer-section').first().waitFor();
      },
    ],
    ['archive upload', '/archives', () => button(/上传档案|Upload archive/).click()],
    ['settings', '/today', () => page.getByRole('button', { name: /设置|Settings/ }).first().click()],
    [
      'heat map day',
      '/today',
      () => main.locator('.interaction-heatmap[data-state="ready"] .compact-heatmap-cell[tabindex="0"]').click(),
    ],
  ];
}

// Audits the routes and surfaces in each [theme, language] pair of `variants`, as the suite
// `suite`.
export async function auditVariants(suite, variants) {
  await runSuite(suite, async () => {
    const binary = programPath();
    const generator = path.join(path.dirname(binary), 'bench', 'kithward_generate');
    check(fs.existsSync(generator), `no workspace generator at ${generator}`);
    const data = fs.mkdtempSync(path.join(os.tmpdir(), `kithward-${suite}-data-`));
    const workspace = path.join(data, 'S');
    execFileSync(generator, [workspace, 'S'], { stdio: 'ignore' });

    const record = [];
    const problems = [];
    const session = await openSession({ suite, binary, workspace, viewport: { width: 1360, height: 900 } });
    const { page } = session;
    page.setDefaultNavigationTimeout(30_000);
    // A dialog or drawer is checked by itself: the route under it was checked on its own.
    const audit = async (where, include) => {
      const started = Date.now();
      const found = await auditAccessibility(page, where, { record, include });
      problems.push(...found);
      if (process.env.KITHWARD_AXE_TRACE) console.log(`${where}: ${found.length} serious, ${Date.now() - started} ms`);
    };
    try {
      // Each route once per theme, in one language: one run of axe over a route of S takes
      // seconds, and the colours do not depend on the language.
      for (const [theme, language] of variants) {
        await page.evaluate(
          ([t, l]) => {
            localStorage.setItem('kithward-theme', t);
            localStorage.setItem('kithward-language', l);
          },
          [theme, language],
        );
        const variant = `${theme} ${language}`;
        // The other two pairs look again only at the surfaces whose colours come from the
        // user's tags (drawers and the person detail), which each theme draws its own way.
        const tagged = !ROUTES_IN[variant];
        for (const route of tagged ? [] : ROUTES) {
          await session.goto(route);
          await settle(page);
          await audit(`${route} (${variant})`);
        }
        for (const [name, route, open] of surfaces(page).filter(([name]) => !tagged || TAGGED.has(name))) {
          // On a small, busy machine a click can land before the page has settled: a surface
          // that does not open is tried once more from its route before it counts as missing.
          let opened = false;
          let failure;
          for (let attempt = 0; attempt < 2 && !opened; attempt++) {
            await session.goto(route);
            await settle(page);
            try {
              await open();
              await page.getByRole('dialog').last().waitFor();
              await settle(page);
              opened = true;
            } catch (error) {
              failure = error;
            }
          }
          if (opened) await audit(`${name} (${variant})`, '[role="dialog"]');
          else problems.push(`${name} (${variant}): could not open: ${String(failure).split('\n')[0]}`);
        }
      }
    } finally {
      await session.close();
      fs.rmSync(data, { recursive: true, force: true });
      const counts = {};
      for (const { id, impact, nodes } of record) {
        const key = `${impact} ${id}`;
        counts[key] = (counts[key] ?? 0) + nodes;
      }
      fs.writeFileSync(path.join(session.shots, 'violations.json'), JSON.stringify({ counts, record }, null, 2));
      console.log(`${suite}: ${record.length} violations (nodes by rule):`, counts);
    }
    check(problems.length === 0, `serious or critical accessibility violations:\n${problems.join('\n')}`);
  });
}
