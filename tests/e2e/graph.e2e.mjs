// The graph page through the real program: the empty workspace, a network of a few dozen
// people (counts, a filter, search, the ring legend, the filter panel over the person card),
// the neighbourhood of a person from the address, the way back to the whole graph, a project
// opened from its drawer with its members, an unknown focus, and pictures in both themes;
// then a generated workspace of about a thousand nodes: laid out in the worker and drawn
// without physics, fitted whole, left during its layout, pictured in both themes.
//   node tests/e2e/graph.e2e.mjs [path/to/kithward]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, openSession, programPath, runSuite } from './support.mjs';

const CANVAS = '[data-testid="graph-canvas"]';

async function settled(page) {
  await page.waitForFunction(
    (selector) => {
      const element = document.querySelector(selector);
      return Number(element?.dataset.drawnNodes) > 0 && element.dataset.settled === 'true';
    },
    CANVAS,
    { timeout: 60_000 },
  );
  // The first fit or focus is animated.
  await page.waitForTimeout(1000);
}

// The camera's place and scale. Under load the network draws fewer frames and its
// animations, counted in frames, last longer: the view is looked at once two looks a
// little apart find the camera where it was.
async function cameraAtRest(page) {
  const look = () =>
    page.evaluate((selector) => {
      const network = document.querySelector(selector).graphNetwork;
      return { ...network.getViewPosition(), scale: network.getScale() };
    }, CANVAS);
  let before = await look();
  for (let tries = 0; tries < 60; tries++) {
    await page.waitForTimeout(120);
    const now = await look();
    const still =
      Math.abs(now.x - before.x) < 0.5 && Math.abs(now.y - before.y) < 0.5 && Math.abs(now.scale - before.scale) < 1e-4;
    before = now;
    if (still) return;
  }
}

const pill = (page) => page.locator('[data-testid="graph-pill"]');
const counts = async (page) => [
  await page.locator('[data-testid="graph-node-count"]').innerText(),
  await page.locator('[data-testid="graph-edge-count"]').innerText(),
];

const SURNAMES = ['王', '李', '张', '刘', '陈', '杨', '赵', '黄', '周', '吴'];
const GIVEN = ['明', '华', '静', '磊', '芳'];

await runSuite('graph', async () => {
  const session = await openSession({ suite: 'graph' });
  const { page, invoke } = session;
  try {
    // A workspace with only its owner has nothing to draw yet.
    await session.goto('/graph');
    await page.getByText('还没有图谱').waitFor();
    await page.getByText('图谱会随着人物和关系自动生长。').waitFor();
    check((await counts(page))[0] === '1 节点', `owner only: ${await counts(page)}`);

    const orgs = [];
    for (const name of ['晨星科技', '青禾设计', '北辰医院', '远山律所']) {
      orgs.push((await invoke('create_organization', { payload: { name } })).data.id);
    }
    const tags = [];
    for (const [name, color] of [
      ['大学同学', '#f97316'],
      ['徒步', '#22c55e'],
      ['投资人', '#a855f7'],
    ]) {
      tags.push((await invoke('create_tag', { payload: { name, color } })).data.id);
    }
    const persons = [];
    for (let i = 0; i < 30; i++) {
      const payload = {
        name: `${SURNAMES[i % 10]}${GIVEN[Math.floor(i / 10) % 5]}${i < 10 ? '' : GIVEN[i % 5]}`,
        organization_id: orgs[i % 4],
        tag_ids: i % 3 === 0 ? [tags[0]] : i % 3 === 1 ? [tags[1], tags[2]] : [],
        importance: (i % 5) + 1,
        is_starred: i % 7 === 0,
        relationship_type: i % 2 ? '朋友' : '同事',
        title: i % 4 === 0 ? '产品经理' : undefined,
        avatar: i % 3 === 0 ? `preset:cartoon-${(i % 36) + 1}` : undefined,
      };
      persons.push((await invoke('create_person', { payload })).data);
    }
    const relations = ['同学', '搭档', '邻居'];
    for (let i = 0; i < 24; i++) {
      await invoke('create_relationship', {
        payload: {
          source_person_id: persons[i].id,
          target_person_id: persons[(i * 7 + 3) % 30].id,
          relation_type: relations[i % 3],
          strength: (i % 5) + 1,
        },
      });
    }

    // The whole graph: the owner, 30 persons, 4 organizations and 3 tags.
    await session.goto('/graph');
    await settled(page);
    check((await pill(page).innerText()).includes('全局图谱'), 'the pill names the whole graph');
    const [allNodes, allEdges] = await counts(page);
    check(allNodes === '38 节点', `whole graph nodes: ${allNodes}`);
    await session.photograph('graph-light.png');

    // Every person here is long uncontacted: the legend says what the red ring means.
    await page.getByTestId('graph-legend').getByText('超过3个月未联系').waitFor();

    // A filter changes the counts in the toolbar.
    await page.getByRole('button', { name: '筛选' }).click();
    const filters = page.locator('[data-testid="graph-filters"]');
    await filters.getByRole('button', { name: '组织', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="graph-node-count"]')?.innerText === '34 节点');
    check((await counts(page))[1] !== allEdges, 'the organization edges leave the count');
    await filters.getByRole('button', { name: '组织', exact: true }).click();
    await filters.getByRole('combobox', { name: '关系强度' }).selectOption('5');
    await page.waitForFunction(
      (before) => document.querySelector('[data-testid="graph-edge-count"]')?.innerText !== before,
      allEdges,
    );
    await filters.getByRole('combobox', { name: '关系强度' }).selectOption('1');
    await page.waitForFunction((before) => document.querySelector('[data-testid="graph-edge-count"]')?.innerText === before, allEdges);
    await page.getByRole('button', { name: '筛选' }).click();

    // Search lists its reasons; choosing a result selects the node.
    await page.locator('[data-graph-search]').fill('产品经理');
    await page.getByRole('listbox').getByText('标题匹配').first().waitFor();
    await page.getByRole('listbox').getByRole('button').first().click();
    await page.getByRole('button', { name: '直接关系' }).waitFor();
    check((await page.locator('[data-graph-search]').inputValue()) === '', 'choosing a result empties the search');

    // The person card is open; the filter panel opens over it, not under it.
    await page.locator('.graph-person-card').waitFor();
    await page.getByRole('button', { name: '筛选' }).click();
    const panelOnTop = await page.evaluate(() => {
      const panel = document.querySelector('[data-testid="graph-filters"]').getBoundingClientRect();
      const card = document.querySelector('.graph-person-card').getBoundingClientRect();
      const x = Math.max(panel.left, card.left) + 20;
      const y = Math.max(panel.top, card.top) + 20;
      const overlap = x < Math.min(panel.right, card.right) && y < Math.min(panel.bottom, card.bottom);
      return { overlap, top: document.elementFromPoint(x, y)?.closest('[data-testid="graph-filters"]') !== null };
    });
    check(panelOnTop.overlap && panelOnTop.top, `the filter panel lies over the person card: ${JSON.stringify(panelOnTop)}`);
    await session.photograph('graph-filters-over-card.png');
    await page.getByRole('button', { name: '筛选' }).click();
    await page.getByRole('button', { name: '关闭名片' }).click();

    // The neighbourhood of a person from the address: selected, centred, "更多关联".
    const focus = persons[3];
    await session.goto(`/graph?focus=person-${focus.id}&depth=2`);
    await pill(page).getByText(`${focus.name} · 更多关联`).waitFor();
    await settled(page);
    await cameraAtRest(page);
    const view = await page.evaluate((selector) => {
      const network = document.querySelector(selector).graphNetwork;
      const [id] = network.getSelectedNodes();
      const at = network.getPosition(id);
      const centre = network.getViewPosition();
      return { id, scale: network.getScale(), offset: Math.hypot(at.x - centre.x, at.y - centre.y) };
    }, CANVAS);
    check(view.id === focus.entity_id, `the focused person is selected: ${JSON.stringify(view)}`);
    check(Math.abs(view.scale - 1.1) < 0.01 && view.offset < 30, `the focused person is centred: ${JSON.stringify(view)}`);
    check(!(await counts(page))[0].startsWith('38 '), 'the neighbourhood is a part of the graph');
    await session.photograph('graph-ego-light.png');

    // Back to the whole graph.
    await page.getByRole('button', { name: '返回全局' }).click();
    await pill(page).getByText('全局图谱').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="graph-node-count"]')?.innerText === '38 节点');
    check((await page.evaluate(() => location.pathname + location.search)) === '/graph', 'the address is /graph again');

    // A project's "在关系图谱中查看": the project with its members, not a lone hidden node.
    const project = (
      await invoke('create_project', {
        payload: {
          name: '春季路演',
          status: 'lead',
          priority: 2,
          people: persons.slice(0, 3).map((person) => ({ person_id: person.id, role: 'member', influence_level: 3 })),
        },
      })
    ).data;
    await session.goto(`/projects?project=${project.id}`);
    await page.getByRole('button', { name: '在关系图谱中查看' }).first().click();
    await pill(page).getByText('春季路演 · 直接关系').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="graph-node-count"]')?.innerText === '4 节点');
    check((await counts(page))[1] === '3 边', `the project's member edges: ${await counts(page)}`);
    await settled(page);
    const drawnProject = await page.evaluate(
      (selector) => document.querySelector(selector).graphNetwork.body.nodeIndices.length,
      CANVAS,
    );
    check(drawnProject === 4, `the project and its members are drawn: ${drawnProject}`);
    await page.keyboard.press('Escape');

    // A focus that names nothing falls back to the whole graph with a notice.
    await session.goto('/graph?focus=person-424242&depth=1');
    await page.getByText('未找到要聚焦的图谱节点，已返回全局图谱。').waitFor();
    await pill(page).getByText('全局图谱').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="graph-node-count"]')?.innerText === '38 节点');

    await session.setTheme('dark');
    await session.goto('/graph');
    await settled(page);
    await session.photograph('graph-dark.png');
    await session.goto(`/graph?focus=person-${focus.id}&depth=1`);
    await pill(page).getByText(`${focus.name} · 直接关系`).waitFor();
    await settled(page);
    await session.photograph('graph-ego-dark.png');
  } finally {
    await session.close();
  }

  // A generated workspace of about a thousand nodes.
  const binary = programPath();
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-e2e-graph-s-'));
  const workspace = path.join(data, 'S');
  execFileSync(path.join(path.dirname(binary), 'bench', 'kithward_generate'), [workspace, 'S'], { stdio: 'ignore' });
  const large = await openSession({ suite: 'graph-s', workspace });
  try {
    const page = large.page;
    await large.goto('/graph');
    // While the layout runs the page says so.
    await page.getByTestId('graph-progress').getByText('正在布局').waitFor({ timeout: 60_000 });
    await settled(page);
    check((await page.getByTestId('graph-progress').count()) === 0, 'the progress line leaves with the layout');
    const [nodeCount] = await counts(page);
    check(Number.parseInt(nodeCount, 10) > 500, `a graph of about a thousand nodes: ${nodeCount}`);
    await cameraAtRest(page);
    const drawing = await page.evaluate((selector) => {
      const element = document.querySelector(selector);
      const network = element.graphNetwork;
      const box = element.getBoundingClientRect();
      const ids = network.body.nodeIndices;
      const outside = ids.filter((id) => {
        const at = network.canvasToDOM(network.getPosition(id));
        return at.x < -1 || at.y < -1 || at.x > box.width + 1 || at.y > box.height + 1;
      }).length;
      const curved = network.body.edgeIndices.filter((id) => network.body.edges[id].options.smooth.enabled).length;
      return { nodes: ids.length, outside, curved, physics: network.physics.physicsEnabled };
    }, CANVAS);
    check(drawing.outside === 0, `the first view holds the whole graph: ${JSON.stringify(drawing)}`);
    check(drawing.curved === 0 && drawing.physics === false, `drawn straight, physics off: ${JSON.stringify(drawing)}`);
    await large.photograph('graph-s-light.png');

    // The owner lies under the others' discs nowhere: with the nearest person moved onto it,
    // a click at its centre still opens the owner's own panel, not that person's card.
    const answer = await large.invoke('get_graph');
    const graphNodes = (answer.graph ?? answer).nodes;
    const self = graphNodes.find((node) => node.type === 'self').id;
    const persons = graphNodes.filter((node) => node.type === 'person').map((node) => node.id);
    const owner = await page.evaluate(({ selector, self, persons }) => {
      const element = document.querySelector(selector);
      const network = element.graphNetwork;
      const at = network.getPosition(self);
      let nearest = null;
      let best = Infinity;
      for (const id of persons) {
        if (!network.body.nodes[id]) continue;
        const there = network.getPosition(id);
        const distance = Math.hypot(there.x - at.x, there.y - at.y);
        if (distance < best) [nearest, best] = [id, distance];
      }
      network.moveNode(nearest, at.x, at.y);
      network.redraw();
      const box = element.getBoundingClientRect();
      const dom = network.canvasToDOM(at);
      return { label: network.body.nodes[self].options.label, x: box.left + dom.x, y: box.top + dom.y, nearest };
    }, { selector: CANVAS, self, persons });
    await page.mouse.click(owner.x, owner.y);
    const ownerDialog = page.getByRole('dialog').filter({ hasText: '图谱节点档案' });
    await ownerDialog.getByRole('heading', { name: owner.label, exact: true }).waitFor();
    check((await page.locator('.graph-person-card').count()) === 0, `the owner, not ${owner.nearest}, is opened`);
    await page.keyboard.press('Escape');
    await ownerDialog.waitFor({ state: 'detached' });

    // Leaving during the layout: the next route draws, and the graph page is gone.
    await large.goto('/persons');
    await page.locator('.app-shell').waitFor();
    await page.evaluate(() => {
      window.history.pushState(null, '', '/graph');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.waitForFunction((selector) => Number(document.querySelector(selector)?.dataset.drawnNodes) > 0, CANVAS);
    await page.getByRole('link', { name: '我' }).or(page.getByRole('button', { name: '我' })).first().click();
    await page.waitForFunction((selector) => !document.querySelector(selector), CANVAS);
    check((await page.evaluate(() => location.pathname)) === '/profile', 'the next route is shown');

    await large.setTheme('dark');
    await large.goto('/graph');
    await settled(page);
    await cameraAtRest(page);
    await large.photograph('graph-s-dark.png');
  } finally {
    await large.close();
    fs.rmSync(data, { recursive: true, force: true });
  }
});
