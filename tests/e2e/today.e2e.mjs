// The day's page and the log of contacts, end to end in Chromium (Asia/Shanghai) on a
// workspace whose records are made through the commands: the counters match the overview,
// the page's shared chunks are asked for beside its own, the deck moves by arrows and keys
// and keeps its place over a reload, the heat map counts
// a contact of 08:00 local time on today's cell and opens that day's interactions, a
// reminder is completed and another snoozed in place, the timeline pages to its end, and an
// interaction is edited and deleted. Screenshots of both pages in both themes land in
// BUILD_DIR/e2e/today/.
//   node tests/e2e/today.e2e.mjs [path/to/kithward]
import { check, openSession, runSuite } from './support.mjs';

const pad = (n) => String(n).padStart(2, '0');
// Dates of the browser's zone (the suite's Asia/Shanghai), computed here in the same zone.
process.env.TZ = 'Asia/Shanghai';
const localDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const atLocal = (daysBack, hour, minute = 0) => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack, hour, minute, 0, 0);
};

async function seed(invoke) {
  const names = ['王小明', '李华', '陈静', '张伟', '赵敏', '周杰', 'Alice Chen'];
  const ids = [];
  for (const [index, name] of names.entries()) {
    const reply = await invoke('create_person', {
      payload: { name, title: index % 2 ? '产品经理' : '工程师', is_starred: index === 1, importance: index === 2 ? 5 : 0 },
    });
    ids.push(reply.data.id);
  }
  await invoke('create_relationship', {
    payload: { source_person_id: ids[0], target_person_id: ids[1], relation_type: '朋友' },
  });
  const contact = (title, at, personIds, extra = {}) =>
    invoke('create_interaction', {
      payload: { title, interaction_type: '微信', occurred_at: at.toISOString(), person_ids: personIds, ...extra },
    });
  // 08:00 local today is 00:00 UTC; 07:30 local today is still yesterday in UTC.
  await contact('早上的咖啡', atLocal(0, 8), [ids[0]], { summary: '聊了新工作', mood: '开心', next_action: '下周约饭' });
  await contact('晨跑偶遇', atLocal(0, 7, 30), [ids[2]]);
  await contact('昨天的电话', atLocal(1, 20), [ids[1]], { interaction_type: '电话' });
  await contact('前天的饭局', atLocal(2, 19), [ids[1], ids[3]], { interaction_type: '饭局', mood: '饭局' });
  // Older contacts, enough for two more pages of the timeline.
  for (let i = 0; i < 40; i += 1) await contact(`旧联系 ${i + 1}`, atLocal(10 + i, 15), [ids[i % ids.length]]);

  const overdue = await invoke('create_reminder', {
    payload: { title: '回复李华的邮件', reminder_type: '联系提醒', due_at: atLocal(3, 9).toISOString(), person_id: ids[1] },
  });
  const today = await invoke('create_reminder', {
    payload: { title: '给陈静寄资料', reminder_type: '资料提醒', due_at: atLocal(0, 23, 59).toISOString(), person_id: ids[2] },
  });
  return { ids, overdueId: overdue.data.id, todayId: today.data.id };
}

async function reminder(invoke, id) {
  const all = await invoke('list_reminders', { query: {} });
  return all.items.find((item) => item.id === id);
}

await runSuite('today', async () => {
  const session = await openSession({ suite: 'today', viewport: { width: 1360, height: 900 } });
  const { page, invoke } = session;
  try {
    const { overdueId, todayId } = await seed(invoke);
    const overview = await invoke('get_today_overview');
    await session.goto('/today');
    await page.locator('.relationship-deck').waitFor();

    // The today page's shared chunks are asked for beside its own: every script the page
    // needed to draw, but the main script, its worker and the page's chunk, was preloaded
    // from the list the build names in the head, none found only once the page's chunk had
    // been read.
    const scripts = await page.evaluate(() => {
      const preloads = [...document.head.querySelectorAll('link[rel="modulepreload"]')].map((link) => link.href);
      const main = document.head.querySelector('script[type="module"]').src;
      const fetched = performance
        .getEntriesByType('resource')
        .map((entry) => entry.name)
        .filter((name) => /\/assets\/[^/]+\.js$/.test(name) && name !== main && !/\/(replyWorker|TodayPage)-/.test(name));
      return { preloads, fetched };
    });
    check(scripts.preloads.length >= 5, `the today page's shared chunks preloaded: ${scripts.preloads.join(', ')}`);
    const late = scripts.fetched.filter((name) => !scripts.preloads.includes(name));
    check(late.length === 0, `scripts of the today page not preloaded: ${late.join(', ')}`);

    // The counters are the overview's.
    for (const [label, key] of [
      ['人脉', 'person_count'],
      ['组织机构', 'organization_count'],
      ['标签', 'tag_count'],
      ['提醒', 'pending_reminder_count'],
    ]) {
      const shown = await page.locator(`[data-stat="${label}"]`).textContent();
      check(shown === String(overview[key]), `${label}: ${shown} shown, overview ${overview[key]}`);
    }

    // Today, yesterday and the day before: a streak of 3, counted on the local calendar.
    await page.locator('.today-streak[data-streak="3"]').waitFor();

    // The deck: arrows, keys, and its place over a reload.
    const counter = page.locator('.deck-counter');
    const total = Number((await counter.textContent()).split('/')[1].trim());
    check(total >= 7, `deck of ${total}`);
    check((await counter.textContent()).trim().startsWith('1 /'), 'deck starts at the first card');
    await page.getByRole('button', { name: '下一个相识' }).click();
    await page.waitForFunction(() => document.querySelector('.deck-counter')?.textContent?.trim().startsWith('2 /'));
    await page.locator('.relationship-deck').focus();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.deck-counter')?.textContent?.trim().startsWith('3 /'));
    await page.keyboard.press('End');
    await page.waitForFunction((n) => document.querySelector('.deck-counter')?.textContent?.trim() === `${n} / ${n}`, total);
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((n) => JSON.parse(localStorage.getItem('kithward:deck-state') ?? '{}').index === n - 2, total);
    await page.reload();
    await page
      .waitForFunction((n) => document.querySelector('.deck-counter')?.textContent?.trim() === `${n - 1} / ${n}`, total)
      .catch(async (error) => {
        const shown = await page.locator('.deck-counter').textContent().catch(() => 'no deck');
        const stored = await page.evaluate(() => localStorage.getItem('kithward:deck-state'));
        throw new Error(`after the reload the deck shows ${shown} (stored ${stored}): ${error.message}`);
      });

    // The centre card opens the person's detail.
    await page.locator('.relationship-deck-card.is-center').getByRole('button', { name: /^打开人物档案/ }).click();
    await page.locator('.app-modal').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.app-modal').first().waitFor({ state: 'detached' });

    // 08:00 and 07:30 local today both fall on today's cell.
    const todayCell = page.locator(`.compact-heatmap-cell[data-date="${localDate(new Date())}"]`);
    await todayCell.waitFor();
    check((await todayCell.getAttribute('data-count')) === '2', `today's cell counts ${await todayCell.getAttribute('data-count')}`);

    await session.photograph('today-light.png');

    // The activity starts on the overdue tab, collapsed; overdue entries can be moved or ignored.
    const tabs = page.locator('#today-reminders');
    await tabs.getByRole('tab', { name: /逾期提醒/ }).click();
    const overdueRow = tabs.locator(`[data-reminder-id="${overdueId}"]`);
    await overdueRow.waitFor();
    check((await overdueRow.getByRole('button', { name: '完成' }).count()) === 0, 'no 完成 on an overdue reminder');
    await overdueRow.getByRole('button', { name: '延期' }).click();
    await page.getByText('已延期三天').waitFor();
    const moved = await reminder(invoke, overdueId);
    const expectedDue = atLocal(-3, 9).toISOString();
    check(moved.due_at === expectedDue, `snoozed to ${moved.due_at}, expected ${expectedDue}`);

    await tabs.getByRole('tab', { name: /今日提醒/ }).click();
    const todayRow = tabs.locator(`[data-reminder-id="${todayId}"]`);
    await todayRow.waitFor();
    await todayRow.getByRole('button', { name: '完成' }).click();
    await page.getByText('已完成提醒').waitFor();
    check((await reminder(invoke, todayId)).status === 'completed', 'the reminder is completed');

    await session.setTheme('dark');
    await page.locator('.relationship-deck').waitFor();
    await session.photograph('today-dark.png');
    await session.setTheme('light');

    // The heat map's day leads to that day's contacts.
    await page.locator(`.compact-heatmap-cell[data-date="${localDate(new Date())}"]`).click();
    await page.getByRole('button', { name: '查看当日互动' }).click();
    await page.waitForURL(/\/interactions\?date=/);
    check(new URL(page.url()).searchParams.get('date') === localDate(new Date()), `address ${page.url()}`);
    await page.locator('.interaction-timeline-item', { hasText: '早上的咖啡' }).waitFor();
    await page.locator('.interaction-timeline-item', { hasText: '晨跑偶遇' }).waitFor();
    check((await page.locator('.interaction-timeline-item').count()) === 2, 'only the two contacts of today');
    await page.getByText('已显示全部往来记录').waitFor();

    // The date filter can be cleared, and stays cleared over a reload.
    await page.getByRole('button', { name: '清除日期筛选' }).click();
    await page.getByRole('button', { name: '加载更多' }).waitFor();
    check(!new URL(page.url()).searchParams.has('date'), 'the address keeps no date');
    check((await page.locator('.interaction-timeline-item').count()) === 30, 'a first page of 30');

    // "加载更多" to the end: 44 contacts, 30 + 14.
    await page.getByRole('button', { name: '加载更多' }).click();
    await page.getByText('已显示全部往来记录').waitFor();
    const shown = await page.locator('.interaction-timeline-item').count();
    check(shown === 44, `${shown} contacts after paging`);
    // A filter given the value it already has keeps what is shown (a change event is fired
    // all the same).
    await page.getByRole('combobox', { name: '类型' }).selectOption('');
    await page.waitForTimeout(400);
    const kept = await page.locator('.interaction-timeline-item').count();
    check(kept === 44, `${kept} contacts after choosing the type filter's own value`);
    await page.evaluate(() => document.querySelector('.app-main')?.scrollTo(0, 0));
    await session.photograph('interactions-light.png');

    // Edit, then delete with confirmation.
    const item = page.locator('.interaction-timeline-item', { hasText: '昨天的电话' });
    await item.hover();
    await item.getByRole('button', { name: '编辑' }).click();
    const dialog = page.locator('.app-modal').last();
    await dialog.getByText('更多信息').click();
    const title = dialog.getByLabel(/标题/).first();
    await title.fill('昨天的长电话');
    await dialog.getByRole('button', { name: '保存联系记录' }).click();
    await page.getByText('已更新联系记录').waitFor();
    // The list starts again from its first page; the edited contact may be further down.
    await page.getByRole('button', { name: '加载更多' }).click();
    await page.getByText('已显示全部往来记录').waitFor();
    const edited = page.locator('.interaction-timeline-item', { hasText: '昨天的长电话' });
    await edited.waitFor();
    await edited.hover();
    await edited.getByRole('button', { name: '删除' }).click();
    await page.getByText('删除联系记录「昨天的长电话」？').waitFor();
    await page.locator('.app-modal').last().getByRole('button', { name: '删除' }).click();
    await page.getByText('已删除联系记录').waitFor();
    await page.locator('.interaction-timeline-item', { hasText: '昨天的长电话' }).waitFor({ state: 'detached' });
    const left = await invoke('list_interactions', { query: { q: '昨天' } });
    check(left.total === 0, `the deleted contact is gone (${left.total} left)`);

    await session.setTheme('dark');
    await page.locator('.interaction-timeline-item').first().waitFor();
    await session.photograph('interactions-dark.png');
  } finally {
    await session.close();
  }
});
