// Scenarios of the reminders, profile and archives pages, and the contacts import's preview
// of an address book of 1,000 cards (written here and named to the program through
// KITHWARD_CONTACTS_PATH).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const book = path.join(os.tmpdir(), 'kithward-bench-contacts-1000.vcf');
if (!fs.existsSync(book)) {
  const cards = [];
  for (let i = 0; i < 1000; i++) {
    cards.push(
      `BEGIN:VCARD\nVERSION:3.0\nFN:通讯录联系人 ${i}\nTEL:139${String(i).padStart(8, '0')}\nEMAIL:contact${i}@example.com\nORG:公司 ${i % 37}\nTITLE:职位 ${i % 11}\nEND:VCARD\n`,
    );
  }
  fs.writeFileSync(book, cards.join(''));
}

const dialog = (page) => page.getByRole('dialog', { name: '导入系统通讯录' });

export default [
  {
    name: 'reminders',
    route: '/reminders',
    ready: (page) => page.locator('.reminder-row, .reminders-page h3').first().waitFor(),
  },
  {
    name: 'profile',
    route: '/profile',
    ready: async (page) => {
      await page.waitForFunction(() => {
        const name = document.querySelector('.profile-page [name="name"]');
        return name && name.value !== '' && document.querySelector('.network-report h2, .network-report h3') !== null;
      });
    },
  },
  {
    name: 'archives',
    route: '/archives',
    ready: (page) => page.locator('.archive-card, .archives-page p.border-dashed').first().waitFor(),
  },
  {
    name: 'contacts import',
    route: '/persons',
    env: { KITHWARD_CONTACTS_PATH: book },
    ready: (page) => page.getByRole('button', { name: '导入通讯录' }).waitFor(),
    actions: [
      {
        name: 'preview of 1,000 address-book cards',
        rounds: 5,
        before: async (page) => {
          await page.getByRole('button', { name: '导入通讯录' }).click();
          await dialog(page).waitFor();
        },
        run: (page) =>
          dialog(page)
            .getByRole('button', { name: '读取' })
            .click()
            .then(() => dialog(page).getByText('候选 1000 位').waitFor()),
        after: async (page) => {
          await dialog(page).getByRole('button', { name: '取消' }).click();
          await dialog(page).waitFor({ state: 'detached' });
        },
      },
    ],
  },
];
