// The organization, project and tag drawers say what the records hold: a project's timeline
// names the persons and the organization its interaction lists (never "未关联组织" or
// "未关联人物" for one that has them), a reminder's status is a word of the page ("待提醒",
// never "pending"), an organization's tag chip reads "投资人 · 1", the tag drawer shows no
// empty sections for organizations and relationships that nothing in the page can tag, and
// its matter line reads English in English. Each drawer is photographed in both themes and
// languages under BUILD_DIR/e2e/drawers/.
//   node tests/e2e/drawers.e2e.mjs [path/to/kithward]
import { check, openSession, runSuite } from './support.mjs';

async function settle(page) {
  await page.waitForLoadState('networkidle', { timeout: 2000 }).catch(() => {});
  await page.waitForTimeout(500);
}

async function seed(invoke) {
  const org = (await invoke('create_organization', { payload: { name: '启明资本', type: '投资机构' } })).data;
  const tag = (await invoke('create_tag', { payload: { name: '投资人', color: '#f59e0b' } })).data;
  const pale = (await invoke('create_tag', { payload: { name: '淡黄', color: '#fde047' } })).data;
  const person = (
    await invoke('create_person', {
      payload: { name: '张伟', title: '合伙人', organization_id: org.id, tag_ids: [tag.id, pale.id] },
    })
  ).data;
  const project = (
    await invoke('create_project', {
      payload: {
        name: 'A 轮融资',
        status: 'lead',
        priority: 2,
        person_ids: [person.id],
        organization_ids: [org.id],
        tag_ids: [tag.id, pale.id],
      },
    })
  ).data;
  await invoke('create_interaction', {
    payload: {
      title: '路演',
      interaction_type: '见面',
      occurred_at: new Date(Date.now() - 3_600_000).toISOString(),
      person_ids: [person.id],
      organization_ids: [org.id],
      project_ids: [project.id],
    },
  });
  const due = new Date(Date.now() + 2 * 86_400_000).toISOString();
  await invoke('create_reminder', {
    payload: { title: '发材料', reminder_type: '资料提醒', due_at: due, person_id: person.id, project_id: project.id },
  });
  await invoke('create_reminder', {
    payload: { title: '约午饭', reminder_type: '联系提醒', due_at: due, person_id: person.id, organization_id: org.id },
  });
  return { org, tag, person, project };
}

await runSuite('drawers', async () => {
  const session = await openSession({ suite: 'drawers', viewport: { width: 1360, height: 900 } });
  const { page, invoke } = session;
  const problems = [];
  const drawer = () => page.getByRole('dialog').last();
  const text = async () => (await drawer().innerText()).replace(/[ \t]+/g, ' ');
  const expect = (where, body, wanted, unwanted = []) => {
    for (const line of wanted) if (!body.includes(line)) problems.push(`${where}: "${line}" is not shown`);
    for (const line of unwanted)
      if (typeof line === 'string' ? body.includes(line) : line.test(body)) problems.push(`${where}: "${line}" is shown`);
  };
  try {
    await seed(invoke);
    const openProject = async () => {
      await session.goto('/projects');
      await settle(page);
      await page.locator('main').getByText('A 轮融资', { exact: true }).first().click();
      await drawer().getByText(/^(沟通时间线|Communication timeline)$/).first().waitFor();
      await settle(page);
    };
    const openOrganization = async () => {
      await session.goto('/persons');
      await settle(page);
      await page.getByRole('button', { name: /^(组织管理|Manage organizations)$/ }).first().click();
      await page
        .getByRole('dialog')
        .getByRole('button', { name: /^(查看|View)$/ })
        .first()
        .click();
      await page.getByRole('dialog').getByText(/^(组织下人物|People in this organization)$/).first().waitFor();
      await settle(page);
    };
    const openTag = async () => {
      await session.goto('/tags');
      await settle(page);
      await page.locator('main').getByText('投资人', { exact: true }).first().click();
      await settle(page);
    };

    for (const [theme, language] of [
      ['light', 'zh-CN'],
      ['dark', 'zh-CN'],
      ['light', 'en'],
      ['dark', 'en'],
    ]) {
      await page.evaluate(
        ([t, l]) => {
          localStorage.setItem('kithward-theme', t);
          localStorage.setItem('kithward-language', l);
        },
        [theme, language],
      );
      const chinese = language === 'zh-CN';
      const variant = `${theme}-${language}`;

      await openProject();
      const project = await text();
      expect(
        `project drawer (${variant})`,
        project,
        chinese ? ['见面 · 张伟 · 启明资本', '资料提醒', '待提醒'] : ['张伟 · 启明资本', 'Upcoming'],
        // The reminder names the person it concerns.
        [/· pending\b/, /未关联人物|No linked people(?!\.)/],
      );
      await session.photograph(`project-drawer-${variant}.png`);

      await openOrganization();
      const organization = await text();
      expect(
        `organization drawer (${variant})`,
        organization,
        ['投资人 · 1', chinese ? '待提醒' : 'Upcoming'],
        ['投资人· 1', /· pending\b/],
      );
      await session.photograph(`organization-drawer-${variant}.png`);

      await openTag();
      const tag = await text();
      expect(
        `tag drawer (${variant})`,
        tag,
        chinese ? ['未分类 · 线索 · 优先级 2'] : ['Uncategorised · Lead · Priority 2'],
        chinese ? ['关联组织', '标签关系簇'] : ['Linked organization', 'Tag clusters', '线索', '优先级'],
      );
      await session.photograph(`tag-drawer-${variant}.png`);
    }
  } finally {
    await session.close();
  }
  check(problems.length === 0, `the drawers say what is not so:\n${problems.join('\n')}`);
});
