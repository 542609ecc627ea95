// Today's reminders are those of the user's calendar day, on a fixed clock in Asia/Shanghai:
// at 07:30 local (when the UTC date is still yesterday's) and at 08:30 local (when tomorrow's
// early reminders already carry today's UTC date), the today page's list, its count and the
// deck's first cards, and the reminders page's 今日 group, name the same reminders, those
// due on the local day. The reminders are written as the page writes them (UTC texts).
// Screenshots in BUILD_DIR/e2e/today_local_day/.
//   node tests/e2e/today_local_day.e2e.mjs [path/to/kithward]
import { check, openSession, runSuite } from './support.mjs';

process.env.TZ = 'Asia/Shanghai';
// The fixed day: two days ahead of the real one, so that the program's own clock finds none
// of its reminders overdue.
const real = new Date();
const day = (offset, hour, minute = 0) =>
  new Date(real.getFullYear(), real.getMonth(), real.getDate() + 2 + offset, hour, minute, 0, 0);

await runSuite('today_local_day', async () => {
  const session = await openSession({ suite: 'today_local_day', viewport: { width: 1360, height: 900 } });
  const { page, invoke } = session;
  try {
    const person = async (name) => (await invoke('create_person', { payload: { name } })).data.id;
    const remind = async (title, due, personId) =>
      (
        await invoke('create_reminder', {
          payload: { title, reminder_type: '联系提醒', due_at: due.toISOString(), person_id: personId },
        })
      ).data.id;
    const chen = await person('陈静');
    const wang = await person('王小明');
    const li = await person('李华');
    const zhang = await person('张伟');
    const morning = await remind('晨会前给陈静回电', day(0, 6), chen); // yesterday's UTC date
    const evening = await remind('晚上约王小明吃饭', day(0, 21), wang);
    const tomorrow = await remind('明早提醒李华', day(1, 7), li); // today's UTC date
    const lastNight = await remind('昨晚的提醒', day(-1, 23), zhang);
    const todays = [morning, evening];
    const others = [tomorrow, lastNight];

    for (const [clock, hour, minute] of [
      ['07:30', 7, 30],
      ['08:30', 8, 30],
    ]) {
      await page.clock.setFixedTime(day(0, hour, minute));
      await session.goto('/today');
      await page.locator('.relationship-deck').waitFor();
      const tabs = page.locator('#today-reminders');
      const tab = tabs.getByRole('tab', { name: /今日提醒/ });
      await tab.locator('.today-activity-count').filter({ hasText: /^2$/ }).waitFor();
      if ((await tab.getAttribute('aria-selected')) !== 'true' || (await tab.getAttribute('aria-expanded')) !== 'true')
        await tab.click();
      for (const id of todays) await tabs.locator(`[data-reminder-id="${id}"]`).waitFor();
      for (const id of others)
        check((await tabs.locator(`[data-reminder-id="${id}"]`).count()) === 0, `${clock}: reminder ${id} is not today's`);
      check((await tabs.getByText('今天暂无提醒').count()) === 0, `${clock}: today's list is not empty`);
      // The deck starts with the persons of today's reminders, the earliest due first.
      const centre = page.locator('.relationship-deck-card.is-center');
      await centre.filter({ hasText: '陈静' }).waitFor();
      await session.photograph(`today-${clock.replace(':', '')}.png`);

      // The reminders page's 今日 says the same.
      await session.goto('/reminders');
      const group = page.locator('section[data-group="today"]');
      for (const id of todays) await group.locator(`[data-reminder-id="${id}"]`).waitFor();
      for (const id of others)
        check((await group.locator(`[data-reminder-id="${id}"]`).count()) === 0, `${clock}: ${id} is not under 今日`);
    }

    // After local midnight the day turns: the evening's reminder of yesterday is no longer
    // today's, and tomorrow's is.
    await page.clock.setFixedTime(day(1, 0, 30));
    await session.goto('/today');
    const tabs = page.locator('#today-reminders');
    const tab = tabs.getByRole('tab', { name: /今日提醒/ });
    await tab.locator('.today-activity-count').filter({ hasText: /^1$/ }).waitFor();
    if ((await tab.getAttribute('aria-expanded')) !== 'true') await tab.click();
    await tabs.locator(`[data-reminder-id="${tomorrow}"]`).waitFor();
  } finally {
    await session.close();
  }
});
