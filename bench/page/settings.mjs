// The settings dialog: opening it asks for the workspace's status and the writes waiting in
// its outbox, then draws the vault box.
const settings = (page) => page.locator('.settings-dialog');

export default [
  {
    name: 'settings',
    route: '/today',
    away: '/profile',
    ready: (page) => page.locator('.app-sidebar-footer').waitFor(),
    actions: [
      {
        name: 'open the settings (status and outbox drawn)',
        rounds: 7,
        run: async (page) => {
          await page.locator('.app-sidebar-footer button', { hasText: '设置' }).click();
          await page.locator('[data-vault-path]').filter({ hasText: '/' }).waitFor();
        },
        after: async (page) => {
          await page.keyboard.press('Escape');
          await settings(page).waitFor({ state: 'detached' });
        },
      },
    ],
  },
];
