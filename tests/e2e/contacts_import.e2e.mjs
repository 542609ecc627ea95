// The contacts import on this desktop, as a user meets it in Chromium: the address-book
// folder is missing, so the dialog says which folder it read (and nothing of another
// system's permissions) and offers a vCard file instead; the chosen .vcf is read, its
// preview says which company becomes an organization, and the import makes the batch tags,
// links them, merges into an existing person without overwriting what the user wrote, and
// makes the new company an organization. The same dialog in English and in the dark theme.
// Screenshots in BUILD_DIR/e2e/contacts_import/.
//   node tests/e2e/contacts_import.e2e.mjs [path/to/kithward]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, checkAccessibility, openSession, runSuite } from './support.mjs';

const VCARDS = `BEGIN:VCARD
VERSION:3.0
FN:李华
TEL:13900000002
EMAIL:lihua@example.com
ORG:星河科技
NOTE:通讯录里的备注
END:VCARD
BEGIN:VCARD
VERSION:3.0
FN:王芳
ORG:星河科技
TITLE:设计师
END:VCARD
BEGIN:VCARD
VERSION:3.0
FN:赵敏
ORG:媒体
END:VCARD
`;

await runSuite('contacts_import', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-e2e-vcard-'));
  const missing = path.join(scratch, 'contacts');
  const card = path.join(scratch, 'export.vcf');
  fs.writeFileSync(card, VCARDS);
  const session = await openSession({ suite: 'contacts_import', env: { KITHWARD_CONTACTS_PATH: missing } });
  const { page, invoke } = session;
  try {
    await invoke('create_organization', { payload: { name: '媒体' } });
    const friends = (await invoke('create_tag', { payload: { name: '朋友', color: '#16a34a' } })).data;
    await invoke('create_person', {
      payload: { name: '李华', relationship_type: '同学', notes: '大学室友', tag_ids: [friends.id] },
    });

    const openImporter = async (english = false) => {
      await session.goto('/persons');
      await page.getByRole('button', { name: english ? 'Import contacts' : '导入通讯录' }).click();
      return page.getByRole('dialog', { name: english ? 'Import from the address book' : '导入系统通讯录' });
    };
    let importer = await openImporter();
    await importer.getByRole('button', { name: '读取' }).click();
    const notice = importer.getByRole('alert');
    await notice.getByText('无法读取系统通讯录').waitFor();
    await notice.getByText(`没有找到通讯录：${missing} 不存在。`).waitFor();
    const said = await notice.innerText();
    for (const word of ['权限', '系统设置', 'macOS', '授权'])
      check(!said.includes(word), `the notice speaks of ${word}: ${said}`);
    await notice.getByText('你可以选择一个 vCard（.vcf）文件导入。').waitFor();
    await checkAccessibility(page, 'import: no address book');
    await session.photograph('missing-light.png');

    // The notice's button leads to the file chooser; the chosen file is read.
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      notice.getByRole('button', { name: '选择 vCard 文件' }).click(),
    ]);
    await chooser.setFiles(card);
    await importer.getByTestId('contacts-import-count').getByText('候选 3 位，准备导入 3 位').waitFor();
    check((await importer.getByRole('alert').count()) === 0, 'the notice stays after a file was read');
    await page.getByText('已读取 3 位通讯录联系人，请审核后导入。').waitFor();
    // Said before the import: 星河科技 becomes an organization, 媒体 exists already.
    await importer.locator('.contacts-import-new-organizations').getByText('导入时将新建 1 个组织：星河科技').waitFor();
    const row = (name) => importer.locator('tr[data-temp-id]', { hasText: name });
    check((await row('王芳').getByText('新建组织').count()) === 1, '王芳: no 新建组织');
    check((await row('李华').getByText('新建组织').count()) === 1, '李华: no 新建组织');
    check((await row('赵敏').getByText('新建组织').count()) === 0, '赵敏: 新建组织 for an existing organization');
    check((await row('李华').innerText()).includes('可能重复'), '李华 is not offered as a merge');
    await importer.getByLabel('批量标签').fill('通讯录，朋友, 同事;;');
    await checkAccessibility(page, 'import: preview');
    await session.photograph('preview-light.png');
    await importer.getByRole('button', { name: '导入选中联系人' }).click();
    await importer.waitFor({ state: 'detached' });
    await page.getByText('导入完成：新增 2，更新 1，跳过 0，新建组织 1，新建标签 2。').waitFor();

    // What the records hold, and what the list shows.
    const persons = (await invoke('list_persons', { query: { limit: 50 } })).items;
    const named = (name) => persons.find((p) => p.name === name);
    const tagNames = (person) => person.tags.map((t) => t.name).sort();
    check(named('李华').relationship_type === '同学', `李华's category: ${named('李华').relationship_type}`);
    check(named('王芳').relationship_type === '通讯录', `王芳's category: ${named('王芳').relationship_type}`);
    check(named('李华').organization?.name === '星河科技', '李华 is not in 星河科技');
    check(named('王芳').organization?.name === '星河科技', '王芳 is not in 星河科技');
    check(named('赵敏').organization?.name === '媒体', '赵敏 is not in 媒体');
    for (const name of ['李华', '王芳', '赵敏'])
      check(
        JSON.stringify(tagNames(named(name))) === JSON.stringify(['同事', '朋友', '通讯录'].sort()),
        `${name}'s tags: ${tagNames(named(name))}`,
      );
    const organizations = (await invoke('list_organizations', { query: {} })).items.map((o) => o.name).sort();
    check(JSON.stringify(organizations) === JSON.stringify(['媒体', '星河科技'].sort()), `organizations: ${organizations}`);
    const tags = (await invoke('list_tags', { query: {} })).items.map((t) => t.name).sort();
    check(JSON.stringify(tags) === JSON.stringify(['同事', '朋友', '通讯录'].sort()), `tags: ${tags}`);
    const li = await invoke('get_person', { id: named('李华').id });
    check(li.notes === '大学室友', `李华's notes: ${li.notes}`);
    check(li.email === 'lihua@example.com', `李华's e-mail was not filled: ${li.email}`);
    await page.locator('tr, [data-person-id]', { hasText: '王芳' }).first().getByText('星河科技').first().waitFor();

    // In English: the folder named, the file offered.
    await page.evaluate(() => localStorage.setItem('kithward-language', 'en'));
    importer = await openImporter(true);
    await importer.getByRole('button', { name: 'Read' }).click();
    await importer.getByText(`No address book found: ${missing} does not exist.`).waitFor();
    await importer.getByText('You can choose a vCard (.vcf) file to import.').waitFor();
    check((await importer.getByRole('button', { name: 'Choose a vCard file' }).count()) === 2, 'no Choose a vCard file');
    await checkAccessibility(page, 'import: no address book, English');
    await session.photograph('missing-english.png');
    await session.setTheme('dark');
    importer = await openImporter(true);
    await importer.getByRole('button', { name: 'Read' }).click();
    await importer.getByRole('alert').waitFor();
    await checkAccessibility(page, 'import: no address book, dark');
    await session.photograph('missing-dark.png');
  } finally {
    await session.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
