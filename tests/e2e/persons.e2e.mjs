// The address book end to end in Chromium against the real program on a fresh workspace:
// a person created in the editor with a social account, a quick-created tag and
// organization and a linked person; the row's contact buttons; the detail; unsaved edits
// asked about; contacts recorded from the detail and from "快速记录"; a reminder from "r";
// a selection across two pages edited in one batch, and a batch of every other field with
// linked persons, checked against the records; a deletion; a relationship type from
// the management dialog; "n" while the page shows; a retry after a failed link that does
// not create the person twice; uploaded avatars scaled down and remote ones never fetched.
// Screenshots of the list, the editor, the detail and both dialogs, light and dark, go to
// BUILD_DIR/e2e/persons/.
//   node tests/e2e/persons.e2e.mjs [path/to/kithward]
import { bigPng, check, openSession, runSuite } from './support.mjs';

const value = (envelope) => envelope.data;

async function seed(session) {
  await session.invoke('create_person', { payload: { name: '李四', title: '设计师' } });
  for (let i = 0; i < 22; i++) {
    const n = String(i).padStart(2, '0');
    await session.invoke('create_person', { payload: { name: `联系人${n}`, phone: `1390000${n}00` } });
  }
  // An avatar text that is an outside address must never be fetched.
  await session.invoke('create_person', { payload: { name: '远程头像', avatar: 'https://example.invalid/a.png' } });
}

async function search(page, text, found = 1) {
  await page.getByPlaceholder('搜索姓名、昵称、手机、微信、邮箱、备注').fill(text);
  await page.waitForFunction(
    (expected) => document.querySelector('[data-testid="persons-total"]')?.textContent?.startsWith(expected),
    `当前共 ${text === '' ? '' : `${found} `}`,
  );
}

async function toast(page, text) {
  await page.locator('[data-tone="success"]', { hasText: text }).first().waitFor();
}

await runSuite('persons', async () => {
  const session = await openSession({ suite: 'persons' });
  const { page, invoke } = session;
  try {
    await seed(session);
    await page.addInitScript(() => {
      window.__opened = [];
      window.open = (url) => {
        window.__opened.push(String(url));
        return null;
      };
    });
    await session.goto('/persons');
    await page.getByTestId('persons-list').waitFor();
    check((await page.getByTestId('persons-total').textContent()).startsWith('当前共 24 位人物'), 'seeded count');
    check((await page.locator('img[src^="https://"]').count()) === 0, 'a remote avatar address was loaded');
    await session.photograph('list-light.png');

    // --- create in the editor -------------------------------------------------------------
    await page.getByRole('button', { name: '添加人物' }).first().click();
    let editor = page.getByRole('dialog', { name: '新增人物' });
    await editor.getByPlaceholder('姓名 *').fill('王小明');
    await editor.getByPlaceholder('手机号码').fill('+86 138 0013 8000');
    await editor.getByRole('button', { name: '添加账号' }).click();
    await editor.getByLabel('第 1 个社交平台').selectOption('telegram');
    await editor.getByLabel('Telegram账号', { exact: true }).fill('@wangxm');
    await editor.getByPlaceholder('快速创建标签').fill('大学同学');
    await editor.getByRole('button', { name: '创建并选择标签' }).click();
    await editor.getByRole('button', { name: '大学同学', pressed: true }).waitFor();
    await editor.getByRole('button', { name: '更多信息' }).click();
    await editor.getByPlaceholder('快速创建组织').fill('星河科技');
    await editor.getByRole('button', { name: '创建并选择组织' }).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('select[aria-label="组织"] option:checked')].some((o) => o.textContent === '星河科技'),
    );
    await editor.getByPlaceholder('搜索人物姓名、职位或组织').fill('李四');
    await editor.getByRole('option', { name: /李四/ }).click();
    await editor.getByLabel('移除李四').waitFor();
    // No relationship type is stored yet: the link's type field says so, as management does,
    // and takes a type typed by hand.
    await editor.getByText('还没有关系类型。').first().waitFor();
    await editor.getByPlaceholder('输入关系类型').fill('同学');
    await editor.getByTestId('avatar-file').setInputFiles({ name: 'photo.png', mimeType: 'image/png', buffer: await bigPng(page) });
    await editor.getByText('点击更换头像').waitFor();
    await editor.getByText('有未保存的修改').waitFor();
    await session.photograph('editor-light.png');
    await editor.getByRole('button', { name: '添加人物' }).click();
    await editor.waitFor({ state: 'detached' });

    const created = (await invoke('list_persons', { query: { q: '王小明' } })).items;
    check(created.length === 1, `one 王小明, got ${created.length}`);
    const wang = await invoke('get_person', { id: created[0].id });
    check(wang.social_accounts?.[0]?.platform === 'telegram' && wang.telegram === '@wangxm', 'telegram account saved');
    check(wang.organization_id > 0 && wang.tag_ids.length === 1, 'organization and tag saved');
    check(wang.avatar.startsWith('data:image/') && wang.avatar.length <= 256 * 1024, `avatar stored small (${wang.avatar.length})`);
    const edge = await page.evaluate(
      (src) =>
        new Promise((resolve) => {
          const image = new Image();
          image.onload = () => resolve(Math.max(image.naturalWidth, image.naturalHeight));
          image.src = src;
        }),
      wang.avatar,
    );
    check(edge <= 256, `avatar scaled to ${edge}px`);
    const wangProfile = await invoke('get_person_profile', { id: wang.id });
    check(wangProfile.relationships.length === 1 && wangProfile.relationships[0].other_person.name === '李四', 'linked person');
    check(wangProfile.relationships[0].relation_type === '同学', `typed relation type, got ${wangProfile.relationships[0].relation_type}`);

    // --- contact buttons open through the browser in browser mode ---------------------------
    await search(page, '王小明');
    const row = page.locator('.person-row', { hasText: '王小明' });
    await row.getByLabel('通过Telegram联系').click();
    await row.getByLabel('通过电话联系').click();
    const opened = await page.evaluate(() => window.__opened);
    check(JSON.stringify(opened) === JSON.stringify(['https://t.me/wangxm', 'tel:+8613800138000']), `opened ${JSON.stringify(opened)}`);
    check((await page.getByRole('dialog').count()) === 0, 'a contact button opened the row');

    // --- detail, then unsaved edits are asked about ------------------------------------------
    await row.click();
    let detail = page.getByRole('dialog', { name: '王小明' });
    await detail.getByText('你们的关系').waitFor();
    await detail.getByText('李四').first().waitFor();
    await page.waitForTimeout(300);
    await session.photograph('detail-light.png');
    await detail.getByRole('button', { name: '编辑', exact: true }).click();
    editor = page.getByRole('dialog', { name: '编辑人物' });
    await editor.getByPlaceholder('手机号码').fill('13900000000');
    await editor.getByRole('button', { name: '取消' }).click();
    const question = page.getByRole('dialog', { name: '修改尚未保存，确定关闭编辑窗口？' });
    await question.waitFor();
    await question.getByRole('button', { name: '取消' }).click();
    await question.waitFor({ state: 'detached' });
    check(await editor.isVisible(), 'answering no closed the editor');
    await page.keyboard.press('Escape');
    await question.waitFor();
    await question.getByRole('button', { name: '关闭', exact: true }).last().click();
    await editor.waitFor({ state: 'detached' });
    check((await invoke('get_person', { id: wang.id })).phone === '+86 138 0013 8000', 'discarded edit was saved');

    // --- record a contact from the detail -------------------------------------------------------
    await row.click();
    detail = page.getByRole('dialog', { name: '王小明' });
    await detail.getByRole('button', { name: '记录联系' }).click();
    let record = page.getByRole('dialog', { name: '记录联系' });
    await record.getByLabel('移除王小明').waitFor();
    await record.locator('select').first().selectOption('见面');
    await record.getByPlaceholder('例如：微信聊了近况，约了下周一起吃饭').fill('在咖啡馆聊了新项目');
    await record.getByRole('button', { name: '深聊' }).click();
    await record.getByRole('button', { name: '记录联系' }).click();
    await record.waitFor({ state: 'detached' });
    await toast(page, '已记录联系');
    await detail.getByText('与所选人物的联系').waitFor();
    await detail.getByRole('button', { name: '关闭', exact: true }).first().click();
    await detail.waitFor({ state: 'detached' });

    // --- "n" while the page shows opens the editor, and the address stays clean -------------------
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press('n');
    editor = page.getByRole('dialog', { name: '新增人物' });
    await editor.waitFor();
    check(new URL(page.url()).search === '', `address kept ${page.url()}`);
    await editor.getByRole('button', { name: '取消' }).click();
    await editor.waitFor({ state: 'detached' });
    await page.keyboard.press('n');
    await editor.waitFor();

    // --- a failed link is retried alone: the person is not created twice ----------------------------
    await editor.getByPlaceholder('姓名 *').fill('赵六');
    await editor.getByPlaceholder('搜索人物姓名、职位或组织').fill('联系人01');
    await editor.getByRole('option', { name: /联系人01/ }).click();
    await editor.getByPlaceholder('输入关系类型').fill('同事');
    const doomed = (await invoke('list_persons', { query: { q: '联系人01' } })).items[0];
    await invoke('delete_person', { id: doomed.id });
    await editor.getByRole('button', { name: '添加人物' }).click();
    // The person is written; its link failed. The editor now edits that person.
    editor = page.getByRole('dialog', { name: '编辑人物' });
    await editor.getByRole('alert').getByText('目标人物不存在').waitFor();
    await editor.getByRole('button', { name: '保存修改' }).click();
    await editor.getByRole('alert').getByText('目标人物不存在').waitFor();
    check((await invoke('list_persons', { query: { q: '赵六' } })).total === 1, 'a retry created the person again');
    await editor.getByLabel(/^移除/).click();
    await editor.getByRole('button', { name: '保存修改' }).click();
    await editor.waitFor({ state: 'detached' });
    check((await invoke('list_persons', { query: { q: '赵六' } })).total === 1, 'the person was created twice');

    // --- "快速记录" and "r" elsewhere ---------------------------------------------------------------
    await session.goto('/today');
    await page.getByRole('button', { name: '快速记录' }).click();
    record = page.getByRole('dialog', { name: '记录联系' });
    await record.getByPlaceholder('搜索人物姓名、职位或组织').fill('王小明');
    await record.getByRole('option', { name: /王小明/ }).click();
    await record.getByLabel('移除王小明').waitFor();
    await page.waitForTimeout(300);
    await session.photograph('interaction-light.png');
    await record.getByRole('button', { name: '记录联系' }).click();
    await record.waitFor({ state: 'detached' });
    await toast(page, '已记录联系');
    check((await invoke('list_interactions', { query: { person_id: wang.id } })).total === 2, 'two contacts recorded');

    await page.locator('body').click({ position: { x: 600, y: 700 } });
    await page.keyboard.press('r');
    const reminder = page.getByRole('dialog', { name: '新增提醒' });
    await reminder.getByPlaceholder('例如：周末问候一下').fill('周末问候王小明');
    await reminder.getByPlaceholder('搜索人物姓名、职位或组织').fill('王小明');
    await reminder.getByRole('option', { name: /王小明/ }).click();
    await reminder.getByText('立即联系').waitFor();
    await page.waitForTimeout(300);
    await session.photograph('reminder-light.png');
    await reminder.getByRole('button', { name: '创建提醒' }).click();
    await reminder.waitFor({ state: 'detached' });
    await toast(page, '已创建提醒');
    const reminders = (await invoke('list_reminders', { query: { person_id: wang.id } })).items;
    check(reminders.length === 1 && reminders[0].title === '周末问候王小明', 'reminder saved');

    // --- a selection across two pages, edited in one batch --------------------------------------
    await session.goto('/persons');
    await page.getByTestId('persons-list').waitFor();
    await page.getByRole('button', { name: '选择当前页' }).click();
    await page.getByRole('button', { name: '下一页' }).click();
    await page.getByText('显示 21-').waitFor();
    await page.locator('.person-row').first().getByRole('button', { name: /^选择/ }).click();
    await page.getByText('已选择 21 位').waitFor();
    await page.getByRole('button', { name: '批量修改' }).click();
    const batch = page.getByRole('dialog', { name: '批量操作人物' });
    await batch.getByText('已选择 21 位人物').waitFor();
    await batch.getByRole('button', { name: '应用修改' }).click();
    await batch.getByText('请选择要执行的批量操作。').waitFor();
    await batch.getByLabel('城市').fill('杭州');
    await batch.getByRole('button', { name: '应用修改' }).click();
    await batch.waitFor({ state: 'detached' });
    await page.getByText('批量修改完成：处理 21 位，跳过 0 位。').waitFor();
    check((await invoke('list_persons', { query: { city: '杭州' } })).total === 21, 'batch city');

    // --- a batch of every other field, with linked persons; then a tag removed again -------------
    await search(page, '联系人1', 10);
    await page.getByRole('button', { name: '选择当前页' }).click();
    await page.getByText('已选择 10 位').waitFor();
    await page.getByRole('button', { name: '批量修改' }).click();
    const fields = page.getByRole('dialog', { name: '批量操作人物' });
    await fields.getByLabel('统一组织').selectOption({ label: '星河科技' });
    await fields.getByLabel('来源').fill(' 校友会 ');
    await fields.getByLabel('亲密度').selectOption('4');
    await fields.getByLabel('信任度').selectOption('2');
    await fields.getByRole('button', { name: '大学同学' }).first().click();
    await fields.getByPlaceholder('搜索人物姓名、职位或组织').fill('王小明');
    await fields.getByRole('option', { name: /王小明/ }).click();
    await fields.getByLabel('移除王小明').waitFor();
    await fields.getByPlaceholder('输入关系类型').fill('同事');
    await page.waitForTimeout(300);
    await session.photograph('batch-light.png');
    await fields.getByRole('button', { name: '应用修改' }).click();
    await fields.waitFor({ state: 'detached' });
    await page.getByText('批量修改完成：处理 10 位，跳过 0 位；新建 10 条关系。').waitFor();
    const tenth = (await invoke('list_persons', { query: { q: '联系人1' } })).items;
    check(tenth.length === 10, `ten edited persons, got ${tenth.length}`);
    for (const row of tenth) {
      const edited = await invoke('get_person', { id: row.id });
      const got = [edited.organization_id, edited.source, edited.closeness, edited.trust_level, edited.tag_ids];
      const wanted = [wang.organization_id, '校友会', 4, 2, wang.tag_ids];
      check(JSON.stringify(got) === JSON.stringify(wanted), `batch fields of ${edited.name}: ${JSON.stringify(got)}`);
    }
    const colleagues = (await invoke('list_person_relationships', { personId: wang.id })).filter(
      (link) => link.relation_type === '同事',
    );
    check(
      JSON.stringify(colleagues.map((link) => link.other_person.id).sort()) === JSON.stringify(tenth.map((p) => p.id).sort()),
      `batch links ${JSON.stringify(colleagues)}`,
    );
    check((await invoke('list_persons', { query: { tag_id: wang.tag_ids[0] } })).total === 11, 'batch tag filter');
    check((await invoke('list_persons', { query: { organization_id: wang.organization_id } })).total === 11, 'batch organization filter');

    await page.getByRole('button', { name: '选择当前页' }).click();
    await page.getByRole('button', { name: '批量修改' }).click();
    await fields.getByRole('button', { name: '大学同学' }).last().click();
    await fields.getByRole('button', { name: '大学同学', pressed: true }).waitFor();
    await fields.getByRole('button', { name: '应用修改' }).click();
    await fields.waitFor({ state: 'detached' });
    await page.getByText('批量修改完成：处理 10 位，跳过 0 位。').waitFor();
    check((await invoke('list_persons', { query: { tag_id: wang.tag_ids[0] } })).total === 1, 'batch tag removal');

    // --- delete with confirmation ---------------------------------------------------------------
    await search(page, '联系人05');
    await page.locator('.person-row', { hasText: '联系人05' }).getByRole('button', { name: '删除联系人05' }).click();
    const confirmDelete = page.getByRole('dialog', { name: '删除人物' });
    await confirmDelete.getByText('确定删除人物“联系人05”吗？').waitFor();
    await confirmDelete.getByRole('button', { name: '确认删除' }).click();
    await confirmDelete.waitFor({ state: 'detached' });
    await page.getByText('没有符合条件的人物').waitFor();
    check((await invoke('list_persons', { query: { q: '联系人05' } })).total === 0, 'deleted');

    // --- management dialog: a relationship type ---------------------------------------------------
    await search(page, '');
    await page.getByRole('button', { name: '关系类型', exact: true }).click();
    const manage = page.getByRole('dialog', { name: '关系类型管理' });
    await manage.getByPlaceholder('新建关系类型').fill('校友');
    await manage.getByRole('button', { name: '创建类型' }).click();
    await manage.getByRole('button', { name: '校友', exact: true }).waitFor();
    const types = (await invoke('list_relationship_types', { query: {} })).items;
    check(types.some((t) => t.name === '校友' && t.sort_order === 100), `relationship type ${JSON.stringify(types)}`);
    await manage.getByRole('button', { name: '关闭', exact: true }).first().click();
    await manage.waitFor({ state: 'detached' });
    // The pickers offer exactly the stored types.
    await page.getByRole('button', { name: '添加人物' }).first().click();
    const typeEditor = page.getByRole('dialog', { name: '新增人物' });
    await typeEditor.getByRole('button', { name: '校友', exact: true }).first().waitFor();
    check((await typeEditor.getByText('还没有关系类型。').count()) === 0, 'a stored type is offered, not "none yet"');
    check((await typeEditor.getByRole('button', { name: '认识', exact: true }).count()) === 0, 'no invented type offered');
    await typeEditor.getByRole('button', { name: '取消', exact: true }).click();
    await typeEditor.waitFor({ state: 'detached' });

    // --- organizations: the management dialog's drawer, and the detail's link -----------------------
    await page.getByRole('button', { name: '组织管理' }).click();
    const organizations = page.getByRole('dialog', { name: '组织管理' });
    await organizations.locator('li', { hasText: '星河科技' }).getByRole('button', { name: '查看' }).click();
    await organizations.getByText('王小明').first().waitFor();
    await organizations.getByRole('button', { name: '关闭', exact: true }).first().click();
    await organizations.waitFor({ state: 'detached' });
    await search(page, '王小明');
    await page.locator('.person-row', { hasText: '王小明' }).click();
    detail = page.getByRole('dialog', { name: '王小明' });
    await detail.getByRole('button', { name: '星河科技' }).click();
    await page.locator('[data-drawer]').getByText('王小明').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('[data-drawer]').first().waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });

    // --- the same views in the dark theme ----------------------------------------------------------
    await session.setTheme('dark');
    await session.goto('/persons');
    await page.getByTestId('persons-list').waitFor();
    await page.waitForTimeout(200);
    await session.photograph('list-dark.png');
    await search(page, '王小明');
    await page.locator('.person-row', { hasText: '王小明' }).click();
    detail = page.getByRole('dialog', { name: '王小明' });
    await detail.getByText('最近联系').waitFor();
    await page.waitForTimeout(300);
    await session.photograph('detail-dark.png');
    await detail.getByRole('button', { name: '编辑', exact: true }).click();
    editor = page.getByRole('dialog', { name: '编辑人物' });
    await editor.waitFor();
    await page.waitForTimeout(300);
    await session.photograph('editor-dark.png');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    await session.goto('/today');
    await page.locator('body').click({ position: { x: 600, y: 700 } });
    await page.keyboard.press('i');
    record = page.getByRole('dialog', { name: '记录联系' });
    await record.getByText('联系对象').waitFor();
    await page.waitForTimeout(300);
    await session.photograph('interaction-dark.png');
    await page.keyboard.press('Escape');
    await record.waitFor({ state: 'detached' });
    await page.keyboard.press('r');
    await page.getByRole('dialog', { name: '新增提醒' }).getByText('什么时候提醒').waitFor();
    await page.waitForTimeout(300);
    await session.photograph('reminder-dark.png');
  } finally {
    await session.close();
  }
});
