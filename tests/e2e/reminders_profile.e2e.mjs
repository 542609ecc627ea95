// The reminders page and the owner's profile, as a user works them in Chromium against the
// real program (Asia/Shanghai): reminders grouped by local day, completed, moved to
// tomorrow, ignored and deleted; profile fields edited and cleared, and still so after a
// reload. Screenshots of both pages, light and dark, in BUILD_DIR/e2e/reminders_profile/.
//   node tests/e2e/reminders_profile.e2e.mjs [path/to/kithward]
import { bigPng, check, openSession, runSuite } from "./support.mjs";

const HOUR = 3_600_000;

// A local date-time an hour or so from now that stays on today's local date in Shanghai.
function laterToday() {
  const now = new Date();
  const shanghai = new Date(now.getTime() + 8 * HOUR);
  const minutesLeft =
    (24 - shanghai.getUTCHours()) * 60 - shanghai.getUTCMinutes();
  return new Date(
    now.getTime() + Math.max(1, Math.min(60, minutesLeft - 1)) * 60_000,
  ).toISOString();
}

async function reminderRow(page, title) {
  return page.locator(".reminder-row", { hasText: title });
}

async function sectionOf(page, title) {
  return page
    .locator(".reminder-row", { hasText: title })
    .evaluate((row) => row.closest("[data-group]")?.getAttribute("data-group"));
}

await runSuite("reminders_profile", async () => {
  const session = await openSession({ suite: "reminders_profile" });
  const { page, invoke } = session;
  try {
    const person = (
      await invoke("create_person", { payload: { name: "林一" } })
    ).data;
    const create = (title, due_at, extra = {}) =>
      invoke("create_reminder", {
        payload: { title, reminder_type: "跟进", due_at, ...extra },
      });
    await create("昨天的回访", new Date(Date.now() - 26 * HOUR).toISOString(), {
      person_id: person.id,
    });
    await create("今天的电话", laterToday(), { notes: "问问近况" });
    await create(
      "要忽略的提醒",
      new Date(Date.now() + 5 * 24 * HOUR).toISOString(),
    );
    await create(
      "要删除的提醒",
      new Date(Date.now() + 6 * 24 * HOUR).toISOString(),
    );
    const done = (await create("已完成的提醒", laterToday())).data;
    await invoke("complete_reminder", { id: done.id });

    await session.goto("/reminders");
    await page.getByRole("heading", { name: "备忘" }).waitFor();
    await page.locator(".reminder-row").first().waitFor();
    check(
      (await sectionOf(page, "昨天的回访")) === "overdue",
      "a reminder due yesterday is not under 逾期",
    );
    check(
      (await (await reminderRow(page, "昨天的回访")).innerText()).includes(
        "已过期",
      ),
      "no 已过期 label",
    );
    check(
      (await sectionOf(page, "今天的电话")) === "today",
      "a reminder due later today is not under 今日",
    );
    check(
      (await sectionOf(page, "已完成的提醒")) === "done",
      "a completed reminder is not under 已完成 / 已忽略",
    );
    check(
      (await (await reminderRow(page, "要忽略的提醒")).innerText()).includes(
        "未关联人物",
      ),
      "no 未关联人物",
    );
    const counter = async (label) =>
      (await page.getByTestId(`reminders-counter-${label}`).innerText()).split(
        "\n",
      );
    check(
      (await counter("今日提醒")).includes("1"),
      `今日提醒 counter: ${await counter("今日提醒")}`,
    );
    check(
      (await counter("逾期提醒")).includes("1"),
      `逾期提醒 counter: ${await counter("逾期提醒")}`,
    );
    await session.photograph("reminders-light.png");

    // Complete the overdue one.
    await (
      await reminderRow(page, "昨天的回访")
    )
      .getByRole("button", { name: "完成" })
      .click();
    await page.getByText("已完成提醒").waitFor();
    await page.waitForFunction(() =>
      document
        .querySelector('[data-group="done"]')
        ?.textContent?.includes("昨天的回访"),
    );

    // Move today's call to tomorrow 09:00.
    await (
      await reminderRow(page, "今天的电话")
    )
      .getByRole("button", { name: "延期" })
      .click();
    const snooze = page.getByRole("dialog", { name: "延期提醒" });
    await snooze.waitFor();
    await session.photograph("snooze-light.png");
    await snooze.getByRole("button", { name: "明天", exact: true }).click();
    await page.getByText("已延期到明天").waitFor();
    await snooze.waitFor({ state: "detached" });
    const moved = (await invoke("list_reminders", { query: {} })).items.find(
      (r) => r.title === "今天的电话",
    );
    const tomorrow = new Date(Date.now() + 8 * HOUR + 24 * HOUR)
      .toISOString()
      .slice(0, 10);
    check(
      moved.due_at === `${tomorrow}T01:00:00.000Z`,
      `明天 moved the reminder to ${moved.due_at}`,
    );
    await page.waitForFunction(() =>
      document
        .querySelector('[data-group="future"]')
        ?.textContent?.includes("今天的电话"),
    );

    // An empty custom time is refused and sends nothing.
    await (
      await reminderRow(page, "要忽略的提醒")
    )
      .getByRole("button", { name: "延期" })
      .click();
    await snooze.locator('input[type="datetime-local"]').fill("");
    await snooze.getByRole("button", { name: "确认延期" }).click();
    await page.getByText("请选择有效的延期时间。").waitFor();
    await snooze.getByRole("button", { name: "取消" }).click();
    await snooze.waitFor({ state: "detached" });

    // Ignore, then delete with confirmation.
    await (
      await reminderRow(page, "要忽略的提醒")
    )
      .getByRole("button", { name: "忽略" })
      .click();
    await page.getByText("已忽略提醒").waitFor();
    await (
      await reminderRow(page, "要删除的提醒")
    )
      .getByRole("button", { name: "删除提醒" })
      .click();
    await page
      .getByRole("dialog", { name: "确认删除提醒「要删除的提醒」？" })
      .getByRole("button", { name: "删除" })
      .click();
    await page.getByText("已删除提醒").waitFor();
    await (
      await reminderRow(page, "要删除的提醒")
    ).waitFor({ state: "detached" });
    const left = (await invoke("list_reminders", { query: {} })).items;
    check(
      !left.some((r) => r.title === "要删除的提醒"),
      "the deleted reminder is still listed",
    );
    check(
      left.find((r) => r.title === "要忽略的提醒").status === "ignored",
      "the reminder was not ignored",
    );
    check(
      left.find((r) => r.title === "昨天的回访").status === "completed",
      "the reminder was not completed",
    );

    // The filter "已忽略" shows 0 completed.
    await page.getByLabel("提醒状态").selectOption("ignored");
    await page.waitForFunction(
      () => document.querySelectorAll(".reminder-row").length === 1,
    );
    check(
      (await counter("已完成")).includes("0"),
      "with 已忽略 the 已完成 counter is not 0",
    );
    await page.getByLabel("提醒状态").selectOption("");
    await page.waitForFunction(
      () => document.querySelectorAll(".reminder-row").length === 4,
    );

    // --- profile ------------------------------------------------------------------------
    await invoke("update_owner_profile", {
      payload: {
        name: "周末",
        title: "创始人",
        city: "杭州",
        phone: "13800000000",
        email: "me@example.com",
        bio: "旧简介",
      },
    });
    await session.goto("/profile");
    const field = (name) => page.locator(`.profile-page [name="${name}"]`);
    await page.waitForFunction(
      () =>
        document.querySelector('.profile-page [name="city"]')?.value === "杭州",
    );
    await page.getByTestId("profile-identity-card").getByText("周末").waitFor();
    await session.photograph("profile-light.png");

    // Only spaces in the name: refused, nothing sent.
    await field("name").fill("   ");
    await page.getByRole("button", { name: "保存" }).click();
    await page.getByText("名称不能为空。").waitFor();

    await field("name").fill("周末二");
    await field("city").fill("");
    await field("phone").fill("");
    await field("title").fill("投资人");
    await field("bio").fill("新的简介\n第二行");
    await page.getByRole("button", { name: "保存" }).click();
    await page.getByText("个人档案已保存。").waitFor();
    await page.reload();
    await page.locator(".app-shell").waitFor();
    await page.waitForFunction(
      () =>
        document.querySelector('.profile-page [name="name"]')?.value ===
        "周末二",
    );
    check(
      (await field("city").inputValue()) === "",
      `the cleared city came back: ${await field("city").inputValue()}`,
    );
    check(
      (await field("phone").inputValue()) === "",
      "the cleared phone came back",
    );
    check(
      (await field("title").inputValue()) === "投资人",
      "the title was not saved",
    );
    check(
      (await field("bio").inputValue()) === "新的简介\n第二行",
      "the bio was not saved",
    );
    check(
      (await field("email").inputValue()) === "me@example.com",
      "an untouched field changed",
    );
    const stored = await invoke("get_owner_profile");
    check(
      stored.city === null && stored.phone === null,
      `stored profile kept cleared fields: ${JSON.stringify(stored)}`,
    );

    // A built-in avatar, and a PDF refused as avatar.
    await page.getByRole("button", { name: "编辑头像" }).click();
    const picker = page.getByRole("dialog", { name: "选择头像" });
    await picker.waitFor();
    await session.photograph("avatar-picker-light.png");
    await picker
      .getByTestId("profile-avatar-file")
      .setInputFiles({
        name: "a.pdf",
        mimeType: "application/pdf",
        buffer: Buffer.from("%PDF"),
      });
    await page.getByText("请选择图片文件。").waitFor();
    // A large photo is scaled as a person's avatar is, so the profile file stays small.
    await picker.getByTestId("profile-avatar-file").setInputFiles({
      name: "photo.png",
      mimeType: "image/png",
      buffer: await bigPng(page),
    });
    await picker.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "保存" }).click();
    await page.getByText("个人档案已保存。").waitFor();
    const uploaded = (await invoke("get_owner_profile")).avatar ?? "";
    check(
      uploaded.startsWith("data:image/") && uploaded.length <= 256 * 1024,
      `the owner's avatar was not scaled: ${uploaded.slice(0, 30)}… of ${uploaded.length} characters`,
    );
    await page.getByText("个人档案已保存。").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "编辑头像" }).click();
    await picker.waitFor();
    await picker
      .getByRole("button", { name: "卡通头像 5", exact: true })
      .click();
    await picker.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "保存" }).click();
    await page.getByText("个人档案已保存。").waitFor();
    check(
      (await invoke("get_owner_profile")).avatar === "preset:cartoon-5",
      "the avatar was not saved",
    );
    await page.locator(".network-report").getByText("人际网络报告").waitFor();
    await session.photograph("profile-saved-light.png");

    // Dark theme.
    await session.setTheme("dark");
    await page.waitForFunction(
      () =>
        document.querySelector('.profile-page [name="name"]')?.value ===
        "周末二",
    );
    await page.locator(".network-report").getByText("人际网络报告").waitFor();
    await session.photograph("profile-dark.png");
    await session.goto("/reminders");
    await page.locator(".reminder-row").first().waitFor();
    await session.photograph("reminders-dark.png");
    await (
      await reminderRow(page, "今天的电话")
    )
      .getByRole("button", { name: "延期" })
      .click();
    await snooze.waitFor();
    await session.photograph("snooze-dark.png");
    await snooze.getByRole("button", { name: "取消" }).click();
  } finally {
    await session.close();
  }
});
