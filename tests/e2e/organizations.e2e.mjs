// Organizations, tags and projects in a real browser: the tags page and its drawer, the
// projects page with its form, drawer and local graph, the organization drawer with its
// editor and website, the persons page's management dialog, and the graph's node panels.
// Screenshots of each drawer and page, light and dark, go to BUILD_DIR/e2e/organizations/.
//   node tests/e2e/organizations.e2e.mjs [path/to/kithward]
import { check, fail, openSession, runSuite } from './support.mjs';

const data = (envelope) => envelope?.data ?? envelope;

const CANVAS = '[data-testid="graph-canvas"]';

async function settledGraph(page) {
  await page.waitForFunction((selector) => {
    const element = document.querySelector(selector);
    return Number(element?.dataset.drawnNodes) > 0 && element.dataset.settled === 'true';
  }, CANVAS);
}

// Clicks a node of the drawn graph where it shows on the canvas.
// The layout settles, then the camera moves to fit it (an animation): the node is clicked
// where it stays, once two looks a little apart find it at the same place.
async function clickGraphNode(page, nodeId) {
  await settledGraph(page);
  const placeOf = () =>
    page.evaluate(
      ({ selector, id }) => {
        const element = document.querySelector(selector);
        const network = element.graphNetwork;
        const at = network.canvasToDOM(network.getPosition(id));
        const box = element.getBoundingClientRect();
        return { x: box.left + at.x, y: box.top + at.y };
      },
      { selector: CANVAS, id: nodeId },
    );
  let point = await placeOf();
  for (let look = 0; look < 50; look++) {
    await page.waitForTimeout(120);
    const next = await placeOf();
    const still = Math.abs(next.x - point.x) < 0.5 && Math.abs(next.y - point.y) < 0.5;
    point = next;
    if (still) break;
  }
  await page.mouse.click(point.x, point.y);
}

// Records the addresses the page hands to the browser instead of opening a tab.
async function watchOpened(page) {
  await page.evaluate(() => {
    window.__opened = [];
    window.open = (url) => {
      window.__opened.push(String(url));
      return null;
    };
  });
}

async function drawerTitled(page, title) {
  const drawer = page.locator('.side-drawer[data-phase="visible"] [role="dialog"]').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
  await drawer.waitFor();
  return drawer;
}

async function closeDrawers(page) {
  while ((await page.locator('.side-drawer').count()) > 0) {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(320);
  }
}

await runSuite('organizations', async () => {
  const session = await openSession({ suite: 'organizations' });
  const { page, invoke } = session;

  // Records made through the program's commands, as another window would.
  const acme = data(await invoke('create_organization', { payload: { name: '星河科技', type: '企业', industry: '软件', region: '上海', website: 'javascript:alert(1)' } }));
  const li = data(await invoke('create_person', { payload: { name: '李雷', title: '合伙人', organization_id: acme.id } }));
  const han = data(await invoke('create_person', { payload: { name: '韩梅梅', title: '投资经理' } }));
  const vip = data(await invoke('create_tag', { payload: { name: '重点客户', color: '#ef4444', description: '年度重点跟进' } }));
  await invoke('create_tag', { payload: { name: '校友', color: '#3b82f6' } });
  await invoke('update_person', { id: li.id, payload: { name: '李雷', title: '合伙人', organization_id: acme.id, tag_ids: [vip.id] } }).catch(() => undefined);

  // --- persons page: management dialog with the embedded organization drawer ---------------
  await session.goto('/persons');
  await page.getByRole('button', { name: '组织管理' }).click();
  const manage = page.getByRole('dialog').filter({ hasText: '组织管理' });
  await manage.getByPlaceholder('新建组织').fill('  远山资本 ');
  await manage.getByRole('button', { name: '创建组织' }).click();
  const row = manage.locator('li').filter({ hasText: '远山资本' });
  await row.waitFor();
  await row.getByRole('button', { name: '查看' }).click();
  const embedded = manage.locator('.embedded-drawer');
  await embedded.getByRole('heading', { name: '远山资本' }).waitFor();
  await embedded.getByText('暂无组织下人物。').waitFor();
  await embedded.getByRole('button', { name: '编辑组织' }).click();
  const quickEditor = page.getByRole('dialog').filter({ hasText: '编辑组织' }).last();
  await quickEditor.locator('input').nth(1).fill('基金');
  await quickEditor.locator('input').nth(5).fill('https://yuanshan.example.cn');
  await quickEditor.getByRole('button', { name: '保存' }).click();
  await embedded.getByText('组织已更新。').waitFor();
  await embedded.locator('a.organization-website').waitFor();
  await watchOpened(page);
  await embedded.locator('a.organization-website').click();
  const openedFromManage = await page.evaluate(() => window.__opened);
  check(openedFromManage.length === 1 && openedFromManage[0] === 'https://yuanshan.example.cn/', `opened ${JSON.stringify(openedFromManage)}`);
  await session.photograph('organization-embedded-light.png');
  await embedded.getByRole('button', { name: '收起' }).click();
  check((await manage.locator('.embedded-drawer').count()) === 0, 'the embedded drawer stayed after 收起');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(300);

  // --- tags page -------------------------------------------------------------------------
  await session.goto('/tags');
  await page.getByRole('heading', { name: '标签管理' }).waitFor();
  await page.locator('.tag-card').filter({ hasText: '重点客户' }).waitFor();
  await page.getByRole('button', { name: '新建标签' }).click();
  await page.getByPlaceholder('标签名称').fill('  投资人  ');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.locator('.tag-card').filter({ hasText: '投资人' }).waitFor();
  const tags = data(await invoke('list_tags', { query: {} })).items;
  const investor = tags.find((t) => t.name === '投资人');
  check(investor && investor.color === '#64748b' && investor.description === null, `new tag stored as ${JSON.stringify(investor)}`);

  await page.getByPlaceholder('搜索标签').fill('重点');
  await page.waitForFunction(() => document.querySelectorAll('.tag-card').length === 1);
  await session.photograph('tags-page-light.png');
  await page.getByPlaceholder('搜索标签').fill('');
  await page.waitForFunction(() => document.querySelectorAll('.tag-card').length === 3);

  await page.locator('.tag-card').filter({ hasText: '重点客户' }).getByRole('button', { name: '重点客户' }).click();
  const tagDrawer = await drawerTitled(page, '重点客户');
  await tagDrawer.getByText('年度重点跟进').waitFor();
  await tagDrawer.locator('.drawer-section').filter({ hasText: '关联人物' }).getByText('李雷').waitFor();
  await session.photograph('tag-drawer-light.png');
  await closeDrawers(page);

  // --- projects page -----------------------------------------------------------------------
  await session.goto('/projects');
  await page.getByRole('heading', { name: '要事' }).waitFor();
  await page.getByText('还没有项目 / 机会').waitFor();
  await page.getByRole('button', { name: '新增项目' }).click();
  const form = page.getByRole('dialog').filter({ hasText: '新增项目 / 机会' });
  await form.getByPlaceholder('例如：A 轮融资机会').fill('A 轮融资');
  await form.locator('select').first().selectOption('融资机会');
  await form.getByPlaceholder('搜索人物姓名、职位或组织').fill('李雷');
  await form.getByRole('option', { name: /李雷/ }).click();
  await form.getByPlaceholder('搜索人物姓名、职位或组织').fill('韩梅梅');
  await form.getByRole('option', { name: /韩梅梅/ }).click();
  await form.getByLabel('人物角色 1').selectOption('决策人');
  await form.getByLabel('人物角色 2').selectOption('推荐人');
  await form.getByLabel('影响力 2').selectOption('5');
  await form.getByPlaceholder('搜索组织名称、类型或地区').fill('星河');
  await form.getByRole('option', { name: /星河科技/ }).click();
  await form.getByLabel('组织角色 1').selectOption('投资方');
  await form.getByRole('button', { name: '重点客户' }).click();
  await session.photograph('project-form-light.png');
  await form.getByRole('button', { name: '保存项目' }).click();
  await page.getByText('已创建项目').waitFor();
  const projects = data(await invoke('list_projects', { query: {} })).items;
  check(projects.length === 1 && projects[0].category === '融资机会', `projects: ${JSON.stringify(projects)}`);
  const project = projects[0];
  const profile = await invoke('get_project_profile', { id: project.id });
  const roles = profile.people.map((p) => `${p.person.name}:${p.role}:${p.influence_level}`).join(',');
  check(roles === '李雷:决策人:3,韩梅梅:推荐人:5', `roles ${roles}`);
  check(profile.organizations[0]?.role === '投资方', `organization role ${JSON.stringify(profile.organizations)}`);

  await page.locator('.project-card').filter({ hasText: 'A 轮融资' }).click();
  const projectDrawer = await drawerTitled(page, 'A 轮融资');
  await projectDrawer.locator('.project-role-group').filter({ hasText: '决策人' }).getByText('李雷').waitFor();
  await projectDrawer.locator('.project-role-group').filter({ hasText: '推荐人' }).getByText('韩梅梅').waitFor();
  await projectDrawer.locator('.project-local-graph svg g[data-centre="true"]').waitFor();
  const graphNodes = await projectDrawer.locator('.project-local-graph svg circle').count();
  check(graphNodes === 5, `local graph draws ${graphNodes} nodes (project, two persons, organization, tag)`);
  await session.photograph('project-drawer-light.png');

  // A project without a category keeps none through an edit.
  const bare = data(await invoke('create_project', { payload: { name: '无类别事项', status: 'lead', priority: 2 } }));
  await closeDrawers(page);
  await session.goto(`/projects?project=${bare.id}`);
  const bareDrawer = await drawerTitled(page, '无类别事项');
  await bareDrawer.getByRole('button', { name: '编辑事项' }).click();
  const editForm = page.getByRole('dialog').filter({ hasText: '编辑项目 / 机会' });
  await editForm.getByPlaceholder('项目背景、目标和判断').fill('补充描述');
  // Closing with an edit asks first; "取消" keeps the form.
  await editForm.getByRole('button', { name: '取消' }).click();
  await page.getByText('修改尚未保存，确定关闭编辑窗口？').waitFor();
  const question = page.locator('[data-confirm-host] [role="dialog"]');
  // A question with no body shows its buttons right under its title.
  const band = await question.evaluate((dialog) => {
    const header = dialog.querySelector('.app-modal-header').getBoundingClientRect();
    const footer = dialog.querySelector('.app-modal-footer').getBoundingClientRect();
    return footer.top - header.bottom;
  });
  check(band < 2, `no empty band between the question and its buttons (${band}px)`);
  await session.photograph('confirm-question-light.png');
  await question.getByRole('button', { name: '取消' }).click();
  await editForm.getByRole('button', { name: '保存项目' }).click();
  await page.getByText('已更新项目').waitFor();
  const bareAfter = await invoke('get_project', { id: bare.id });
  check(bareAfter.category === null && bareAfter.description === '补充描述', `edited bare project ${JSON.stringify(bareAfter)}`);
  await closeDrawers(page);
  check(new URL(page.url()).search === '', `address after closing: ${page.url()}`);

  // --- organization drawer from the project drawer --------------------------------------------
  await page.locator('.project-card').filter({ hasText: 'A 轮融资' }).click();
  const again = await drawerTitled(page, 'A 轮融资');
  await again.getByRole('button', { name: '查看组织信息' }).click();
  const orgDrawer = await drawerTitled(page, '星河科技');
  await orgDrawer.getByText('组织下人物').waitFor();
  await orgDrawer.locator('.drawer-section').filter({ hasText: '组织下人物' }).getByText('李雷').waitFor();
  // The unsafe stored address is shown, never linked.
  check((await orgDrawer.locator('a[href^="javascript"]').count()) === 0, 'a javascript: link was drawn');
  await orgDrawer.getByRole('button', { name: '编辑组织' }).click();
  const editor = page.getByRole('dialog').filter({ hasText: '编辑组织' });
  await editor.locator('input').nth(5).fill('www.example.com/about');
  await editor.locator('input').nth(0).fill('  星河科技集团 ');
  await editor.getByRole('button', { name: '保存' }).click();
  const renamed = await drawerTitled(page, '星河科技集团');
  await renamed.getByText('组织已更新。').waitFor();
  const saved = await invoke('get_organization', { id: acme.id });
  check(saved.name === '星河科技集团' && saved.website === 'www.example.com/about', `organization saved ${JSON.stringify(saved)}`);
  await watchOpened(page);
  await renamed.locator('a.organization-website').click();
  const opened = await page.evaluate(() => window.__opened);
  check(opened.length === 1 && opened[0] === 'https://www.example.com/about', `opened ${JSON.stringify(opened)}`);
  await session.photograph('organization-drawer-light.png');
  // A member's detail opens above the drawer; Escape closes the detail and leaves the drawer.
  await renamed.getByRole('button', { name: '打开人物档案' }).click();
  await page.locator('.side-drawer [role="dialog"] [role="dialog"]').filter({ hasText: '李雷' }).first().waitFor();
  const drawerPhases = () => page.locator('.side-drawer').evaluateAll((drawers) => drawers.map((d) => d.dataset.phase));
  const before = await drawerPhases();
  await page.keyboard.press('Escape');
  // The detail leaves the page, and the drawers under it stay: none on its way out, none gone.
  await page
    .locator('.side-drawer [role="dialog"] [role="dialog"]')
    .first()
    .waitFor({ state: 'detached' })
    .catch(() => fail('the person detail stayed open'));
  await drawerTitled(page, '星河科技集团');
  const after = await drawerPhases();
  check(
    after.length === before.length && after.every((phase) => phase === 'visible'),
    `Escape on the detail: drawers ${JSON.stringify(before)} before, ${JSON.stringify(after)} after`,
  );
  await closeDrawers(page);

  // --- graph node panels ---------------------------------------------------------------------
  const graph = await invoke('get_graph');
  const nodeOf = (type, label) => graph.nodes.find((n) => n.type === type && n.label === label);
  await session.goto('/graph');
  await clickGraphNode(page, nodeOf('person', '韩梅梅').id);
  const card = page.locator('.graph-person-card');
  await card.getByText('韩梅梅').first().waitFor();
  await card.getByText('投资经理').waitFor();
  await session.photograph('graph-person-card-light.png');
  await card.getByRole('button', { name: '关闭名片' }).click();
  await clickGraphNode(page, nodeOf('organization', '星河科技集团').id);
  await drawerTitled(page, '星河科技集团');
  await closeDrawers(page);
  await clickGraphNode(page, nodeOf('tag', '重点客户').id);
  await drawerTitled(page, '重点客户');
  await closeDrawers(page);
  await page.getByRole('button', { name: '筛选' }).click();
  await page.locator('[data-testid="graph-filters"]').getByRole('button', { name: '相关事项' }).click();
  await page.getByRole('button', { name: '筛选' }).click();
  const projectNode = graph.nodes.find((n) => n.type === 'project' && n.label === 'A 轮融资') ?? { id: `project-${project.id}` };
  await clickGraphNode(page, projectNode.id);
  const nodeDialog = page.getByRole('dialog').filter({ hasText: '图谱节点档案' });
  await nodeDialog.getByText('项目画像').waitFor();
  await nodeDialog.getByText('决策人 · 影响力 3').waitFor();
  await session.photograph('graph-project-dialog-light.png');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(300);

  // --- dark theme ---------------------------------------------------------------------------
  await session.setTheme('dark');
  await session.goto('/tags');
  await page.locator('.tag-card').first().waitFor();
  await session.photograph('tags-page-dark.png');
  await page.locator('.tag-card').filter({ hasText: '重点客户' }).getByRole('button', { name: '重点客户' }).click();
  await drawerTitled(page, '重点客户');
  await page.waitForTimeout(300);
  await session.photograph('tag-drawer-dark.png');
  await closeDrawers(page);
  await session.goto('/projects');
  await page.locator('.project-card').first().waitFor();
  await session.photograph('projects-page-dark.png');
  await page.locator('.project-card').filter({ hasText: 'A 轮融资' }).click();
  const darkProject = await drawerTitled(page, 'A 轮融资');
  await darkProject.locator('.project-local-graph svg').waitFor();
  await session.photograph('project-drawer-dark.png');
  await darkProject.getByRole('button', { name: '查看组织信息' }).click();
  await drawerTitled(page, '星河科技集团');
  await page.waitForTimeout(300);
  await session.photograph('organization-drawer-dark.png');
  await closeDrawers(page);
  await session.goto('/graph');
  await clickGraphNode(page, nodeOf('person', '韩梅梅').id);
  await page.locator('.graph-person-card').getByText('投资经理').waitFor();
  await session.photograph('graph-person-card-dark.png');
  await session.setTheme('light');
  await session.goto('/projects');
  await page.locator('.project-card').first().waitFor();
  await session.photograph('projects-page-light.png');

  await session.close();
});
