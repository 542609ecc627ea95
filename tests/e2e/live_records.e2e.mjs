// What the page says after a change, end to end in Chromium (Asia/Shanghai) against the real
// program: a reminder made on /reminders (by its button and by "r") shows at once; finished
// reminders offer no 完成 / 延期 / 忽略; "下次提醒我" makes the reminder it reports; a change
// made outside the open view (a file written into the workspace folder, a write by another
// client of the program) shows within the watcher's interval; a tag deleted from its drawer
// says so after the drawer has closed; Escape in the card's QR dialog closes only that
// dialog; an unknown ?project= says so; the self node shows the owner's own facts and leads
// to /profile; the timeline reads newest first across its pages; a person's detail counts
// every interaction and lists the newest first, opened from the list and from the graph,
// whose card names the person's organization under 职业; the profile's report names the
// persons met most in the last 90 days. Screenshots in BUILD_DIR/e2e/live_records/.
//   node tests/e2e/live_records.e2e.mjs [path/to/kithward]
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { check, openSession, runSuite } from "./support.mjs";

const HOUR = 3_600_000;
// The watcher looks every 2 s; a loaded machine is given room, the page none.
const OUTSIDE_CHANGE_MS = 8_000;
// "At once": well inside the watcher's interval, so a change shown only by the watcher's
// report of the page's own write would fail.
const AT_ONCE_MS = 1_500;

process.env.TZ = "Asia/Shanghai";
const pad = (n) => String(n).padStart(2, "0");
const localInput = (d) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;

// A minute or so from now that stays on today's local date.
function laterToday() {
  const now = new Date();
  const end = new Date(
    now.getFullYear(),
    now.getMonth(),
    now.getDate(),
    23,
    59,
  );
  return new Date(Math.min(now.getTime() + 30 * 60_000, end.getTime()));
}

const toast = (page, text, tone = "success") =>
  page.locator(`[data-tone="${tone}"]`, { hasText: text }).first();
const reminderRow = (page, title) =>
  page.locator(".reminder-row", { hasText: title });
const groupOf = (page, title) =>
  reminderRow(page, title).evaluate((row) =>
    row.closest("[data-group]")?.getAttribute("data-group"),
  );

async function fillReminder(page, dialog, title, person, due) {
  await dialog.getByPlaceholder("例如：周末问候一下").fill(title);
  await dialog.getByPlaceholder("搜索人物姓名、职位或组织").fill(person);
  await dialog.getByRole("option", { name: new RegExp(person) }).click();
  await dialog
    .locator('input[type="datetime-local"]')
    .first()
    .fill(localInput(due));
  await dialog.getByRole("button", { name: "创建提醒" }).click();
  await dialog.waitFor({ state: "detached" });
}

// A person file as another program writes it: the front matter of the workspace format.
function writePersonFile(folder, name) {
  const id = crypto.randomUUID();
  const now = new Date().toISOString();
  const text = [
    "---",
    `id: ${id}`,
    "importance: 3",
    `name: ${name}`,
    "revision: 1",
    "schema_version: 1",
    "type: person",
    `updated_at: ${now}`,
    `updated_by: ${crypto.randomUUID()}`,
    "---",
    "",
  ].join("\n");
  const target = path.join(folder, "people", `${id}.md`);
  fs.writeFileSync(`${target}.tmp`, text);
  fs.renameSync(`${target}.tmp`, target);
}

await runSuite("live_records", async () => {
  const session = await openSession({ suite: "live_records" });
  const { page, invoke } = session;

  // Opens the graph page, waits for its drawing to settle and clicks the first node `pick`
  // accepts among the graph's nodes.
  async function clickGraphNode(pick) {
    await session.goto("/graph");
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="graph-canvas"]')?.dataset
          .settled === "true",
      null,
      { timeout: 60_000 },
    );
    // The fit that ends the layout is animated in frames, which a busy machine draws late:
    // the node is clicked once two looks a little apart find the camera where it was.
    await page.waitForTimeout(1200);
    const camera = () =>
      page.locator('[data-testid="graph-canvas"]').evaluate((element) => {
        const network = element.graphNetwork;
        return { ...network.getViewPosition(), scale: network.getScale() };
      });
    let before = await camera();
    for (let looks = 0; looks < 60; looks++) {
      await page.waitForTimeout(120);
      const now = await camera();
      const still =
        Math.abs(now.x - before.x) < 0.5 &&
        Math.abs(now.y - before.y) < 0.5 &&
        Math.abs(now.scale - before.scale) < 1e-4;
      before = now;
      if (still) break;
    }
    const node = (await invoke("get_graph")).nodes.find(pick);
    const spot = await page
      .locator('[data-testid="graph-canvas"]')
      .evaluate((element, id) => {
        const network = element.graphNetwork;
        const at = network.canvasToDOM(network.getPositions([id])[id]);
        const box = element.getBoundingClientRect();
        return { x: box.left + at.x, y: box.top + at.y };
      }, node.id);
    await page.mouse.click(spot.x, spot.y);
  }

  try {
    const studio = (
      await invoke("create_organization", { payload: { name: "青木设计" } })
    ).data;
    const zhang = (
      await invoke("create_person", {
        payload: {
          name: "张伟",
          title: "设计师",
          phone: "13800000000",
          organization_id: studio.id,
        },
      })
    ).data;
    await invoke("create_person", { payload: { name: "王芳" } });
    await invoke("create_tag", {
      payload: { name: "老同学", color: "#2563eb" },
    });
    await invoke("create_tag", {
      payload: { name: "客户", color: "#16a34a" },
    });

    // --- a reminder made on /reminders shows at once, by the button and by "r" ----------------
    await session.goto("/reminders");
    await page.getByRole("heading", { name: "备忘" }).waitFor();
    await page.getByText("还没有提醒").waitFor();
    await page.getByRole("button", { name: "新增提醒" }).first().click();
    const due = laterToday();
    due.setSeconds(0, 0);
    await fillReminder(
      page,
      page.getByRole("dialog", { name: "新增提醒" }),
      "今天问候张伟",
      "张伟",
      due,
    );
    await reminderRow(page, "今天问候张伟").waitFor({ timeout: AT_ONCE_MS });
    // Close to local midnight the minute chosen may have passed, or the day turned.
    const expected =
      due.getTime() <= Date.now()
        ? "overdue"
        : due.getDate() === new Date().getDate()
          ? "today"
          : "future";
    check(
      (await groupOf(page, "今天问候张伟")) === expected,
      `the new reminder is not under ${expected}`,
    );

    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("r");
    await fillReminder(
      page,
      page.getByRole("dialog", { name: "新增提醒" }),
      "下周约王芳",
      "王芳",
      new Date(Date.now() + 7 * 24 * HOUR),
    );
    await reminderRow(page, "下周约王芳").waitFor({ timeout: AT_ONCE_MS });
    check(
      (await groupOf(page, "下周约王芳")) === "future",
      'the reminder made by "r" is not under 未来',
    );

    // --- a finished reminder still offers 完成 / 延期 / 忽略, so a mis-tap can be undone -------
    await reminderRow(page, "今天问候张伟")
      .getByRole("button", { name: "完成" })
      .click();
    await toast(page, "已完成提醒").waitFor();
    await page.waitForFunction(() =>
      document
        .querySelector('[data-group="done"]')
        ?.textContent?.includes("今天问候张伟"),
    );
    const done = reminderRow(page, "今天问候张伟");
    for (const action of ["完成", "延期", "忽略"]) {
      check(
        (await done
          .getByRole("button", { name: action, exact: true })
          .count()) === 1,
        `a completed reminder does not offer ${action}`,
      );
    }
    check(
      (await done.getByRole("button", { name: "编辑提醒" }).count()) === 1,
      "a completed reminder cannot be edited",
    );
    check(
      (await reminderRow(page, "下周约王芳")
        .getByRole("button", { name: "忽略", exact: true })
        .count()) === 1,
      "a pending reminder lost 忽略",
    );

    // --- "下次提醒我" makes the reminder it reports ---------------------------------------------
    await page.getByRole("button", { name: "快速记录" }).click();
    const record = page.getByRole("dialog", { name: "记录联系" });
    await record.getByPlaceholder("搜索人物姓名、职位或组织").fill("张伟");
    await record.getByRole("option", { name: /张伟/ }).click();
    await record.getByLabel("移除张伟").waitFor();
    await record
      .getByPlaceholder("例如：微信聊了近况，约了下周一起吃饭")
      .fill("聊了作品集");
    const followUp = new Date(Date.now() + 3 * 24 * HOUR);
    followUp.setSeconds(0, 0);
    await record.getByLabel("下次提醒我").fill(localInput(followUp));
    await record.getByRole("button", { name: "记录联系" }).click();
    await record.waitFor({ state: "detached" });
    await toast(page, "已记录联系，并创建提醒").waitFor();
    // The reminders page shows it at once: the frame's dialog tells the page the records changed.
    await reminderRow(page, "联系：张伟").waitFor({ timeout: AT_ONCE_MS });
    await session.photograph("reminders-light.png");
    const interaction = (
      await invoke("list_interactions", { query: { person_id: zhang.id } })
    ).items[0];
    const made = (await invoke("list_reminders", { query: {} })).items.find(
      (item) => item.title === "联系：张伟",
    );
    check(made !== undefined, "no reminder was made for the follow-up");
    check(
      made.person_id === zhang.id,
      `follow-up reminder about ${made.person_id}`,
    );
    check(
      made.interaction_id === interaction.id,
      "follow-up reminder not linked to its interaction",
    );
    check(
      Date.parse(made.due_at) === followUp.getTime(),
      `follow-up reminder due ${made.due_at}`,
    );
    check(made.status === "pending", `follow-up reminder ${made.status}`);

    // --- changes made outside the open view show within the watcher's interval ----------------
    // Another client of the program (a second window) makes a reminder.
    await invoke("create_reminder", {
      payload: {
        title: "别处新建的提醒",
        reminder_type: "其他",
        due_at: new Date(Date.now() + 48 * HOUR).toISOString(),
      },
    });
    await reminderRow(page, "别处新建的提醒").waitFor({
      timeout: OUTSIDE_CHANGE_MS,
    });
    // Another program writes a person file into the workspace folder.
    await session.goto("/persons");
    await page.getByTestId("persons-list").waitFor();
    check(
      (await page.getByTestId("persons-total").textContent()).startsWith(
        "当前共 2 位人物",
      ),
      "persons before",
    );
    writePersonFile(session.folder, "外部写入的人");
    await page
      .locator(".person-row", { hasText: "外部写入的人" })
      .waitFor({ timeout: OUTSIDE_CHANGE_MS });
    await page.waitForFunction(
      () =>
        document
          .querySelector('[data-testid="persons-total"]')
          ?.textContent?.startsWith("当前共 3 位人物"),
      null,
      { timeout: OUTSIDE_CHANGE_MS },
    );
    await session.photograph("persons-outside-change.png");
    // The contact recorded above is the row's last contact; a person never met has none.
    const today = new Date();
    const todayShort = `${pad(today.getMonth() + 1)}/${pad(today.getDate())}`;
    const zhangRow = await page
      .locator(".person-row", { hasText: "张伟" })
      .innerText();
    check(zhangRow.includes(`最近 ${todayShort}`), `张伟's row: ${zhangRow}`);
    const wangRow = await page
      .locator(".person-row", { hasText: "王芳" })
      .innerText();
    check(wangRow.includes("未联系"), `王芳's row: ${wangRow}`);

    // --- Escape in the card's QR dialog closes only the QR dialog -------------------------------
    await page.locator(".person-row", { hasText: "张伟" }).click();
    const detail = page.getByRole("dialog", { name: "张伟" });
    await detail.getByRole("button", { name: "名片" }).click();
    await page.getByRole("button", { name: "二维码" }).click();
    const qr = page.getByRole("dialog", { name: "张伟的公开名片" });
    await qr.getByRole("img", { name: "张伟的公开名片二维码" }).waitFor();
    await page.keyboard.press("Escape");
    await qr.waitFor({ state: "detached" });
    check(
      await page.getByRole("button", { name: "二维码" }).isVisible(),
      "Escape in the QR dialog closed the card",
    );
    await page.keyboard.press("Escape");
    await page
      .getByRole("button", { name: "二维码" })
      .waitFor({ state: "detached" });
    check(
      await detail.isVisible(),
      "Escape on the card closed the person detail",
    );
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });

    // --- a tag deleted from its drawer says so after the drawer closed --------------------------
    await session.goto("/tags");
    await page
      .locator(".tag-card", { hasText: "老同学" })
      .getByRole("button", { name: "老同学" })
      .click();
    const drawer = page.locator("[data-drawer]", { hasText: "编辑标签" });
    await drawer.getByRole("button", { name: "删除标签" }).click();
    await page
      .getByRole("dialog", { name: "删除标签" })
      .getByRole("button", { name: "确认删除" })
      .click();
    await drawer.waitFor({ state: "detached" });
    await toast(page, "标签已删除。").waitFor();
    await session.photograph("tag-deleted.png");
    await page
      .locator(".tag-card", { hasText: "老同学" })
      .waitFor({ state: "detached" });

    // --- an unknown project in the address ---------------------------------------------------------
    await session.goto("/projects?project=4242");
    await toast(
      page,
      "未找到该项目，或当前数据源中不存在。",
      "error",
    ).waitFor();

    // --- the self node shows the owner's own facts and leads to /profile ------------------------------
    const owner = await invoke("get_owner_profile");
    await invoke("update_owner_profile", {
      payload: {
        ...owner,
        name: "我自己",
        bio: "做设计，也爱爬山",
        city: "杭州",
        email: "me@example.com",
      },
    });
    await clickGraphNode((node) => node.type === "self");
    const panel = page.getByRole("dialog", { name: "我自己" });
    await panel.getByText("做设计，也爱爬山").waitFor();
    await panel.getByText("杭州").waitFor();
    await panel.getByText("me@example.com").waitFor();
    await session.photograph("self-node.png");
    await panel.getByRole("button", { name: "编辑个人档案" }).click();
    await page.waitForURL((url) => url.pathname === "/profile");
    await page.getByRole("heading", { name: "个人档案" }).first().waitFor();

    // --- the timeline reads newest first, across its pages ------------------------------------------
    const wang = (await invoke("list_persons", { query: { q: "王芳" } }))
      .items[0];
    const days = Array.from({ length: 35 }, (_, i) => i + 1);
    // Made in another order than their dates, so that the order shown is the dates' own.
    for (const day of [
      ...days.filter((d) => d % 2 === 0),
      ...days.filter((d) => d % 2 === 1),
    ]) {
      const at = new Date();
      at.setDate(at.getDate() - day);
      at.setHours(10, 0, 0, 0);
      await invoke("create_interaction", {
        payload: {
          title: `往来 ${pad(day)}`,
          interaction_type: "微信",
          occurred_at: at.toISOString(),
          person_ids: [wang.id],
        },
      });
    }
    await session.goto("/interactions");
    const rows = page.locator(".interactions-timeline-row");
    await rows.nth(29).waitFor();
    await page.getByRole("button", { name: "加载更多" }).click();
    await rows.nth(35).waitFor();
    const titles = (await rows.allTextContents()).map(
      (text) => text.match(/往来 \d\d|与所选人物的联系/)?.[0],
    );
    const expectedTitles = [
      "与所选人物的联系",
      ...days.map((day) => `往来 ${pad(day)}`),
    ];
    check(
      JSON.stringify(titles) === JSON.stringify(expectedTitles),
      `timeline order: ${titles.join(", ")}`,
    );

    // --- a person's detail counts every interaction and lists the newest first ---------------------
    // The counters of the detail, by their labels, and the titles of its recent contacts.
    const detailFacts = async (detail) => {
      await detail.locator(".person-profile").waitFor();
      const counters = {};
      for (const label of ["关系", "联系记录", "提醒", "档案"]) {
        const text = await detail
          .locator(".person-profile span")
          .filter({ hasText: new RegExp(`^${label}$`) })
          .first()
          .locator("..")
          .innerText();
        counters[label] = text.split("\n")[0].trim();
      }
      const recent = await detail
        .locator("section", {
          has: page.getByRole("heading", { name: "最近联系" }),
        })
        .locator("li > span:first-child")
        .allTextContents();
      return { counters, recent };
    };
    const newestFive = [1, 2, 3, 4, 5].map((day) => `往来 ${pad(day)}`);
    await session.goto("/persons");
    await page.locator(".person-row", { hasText: "王芳" }).click();
    const wangDetail = page.getByRole("dialog", { name: "王芳" });
    const wangFacts = await detailFacts(wangDetail);
    check(
      wangFacts.counters["联系记录"] === "35",
      `王芳's detail counts ${wangFacts.counters["联系记录"]} contacts, not 35`,
    );
    check(
      wangFacts.counters["提醒"] === "1",
      `王芳's detail counts ${wangFacts.counters["提醒"]} pending reminders, not 1`,
    );
    check(
      JSON.stringify(wangFacts.recent) === JSON.stringify(newestFive),
      `王芳's recent contacts: ${wangFacts.recent.join(", ")}`,
    );
    await session.photograph("person-detail-counts.png");
    await page.keyboard.press("Escape");
    await wangDetail.waitFor({ state: "detached" });

    // --- the graph's person card names the organization, and its detail counts alike ----------------
    await clickGraphNode(
      (node) => node.type === "person" && node.ref_id === zhang.id,
    );
    const card = page.getByRole("complementary", { name: "人物名片" });
    const work = card.locator("dl > div", { hasText: "职业" });
    await work.waitFor();
    const workText = await work.locator("dd").innerText();
    check(
      workText === "设计师 · 青木设计",
      `the card's 职业 row reads "${workText}"`,
    );
    await session.photograph("graph-person-card.png");
    await card.getByRole("button", { name: "查看完整资料" }).click();
    const zhangDetail = page.getByRole("dialog", { name: "张伟" });
    const zhangFacts = await detailFacts(zhangDetail);
    check(
      zhangFacts.counters["联系记录"] === "1",
      `张伟's detail from the graph counts ${zhangFacts.counters["联系记录"]} contacts`,
    );
    check(
      (await zhangDetail.getByText("青木设计").count()) > 0,
      "张伟's detail from the graph does not name 青木设计",
    );
    await page.keyboard.press("Escape");
    await zhangDetail.waitFor({ state: "detached" });

    // --- the profile's report counts what the workspace holds -------------------------------------------
    await session.goto("/profile");
    const counter = (label) =>
      page.locator(`.network-report [data-counter="${label}"]`).innerText();
    await page.locator('.network-report [data-counter="标签"]').waitFor();
    for (const [label, expected] of [
      ["联系人", "3"],
      ["互动", "36"],
      ["标签", "1"],
    ]) {
      const shown = (await counter(label)).split("\n")[0];
      check(
        shown === expected,
        `profile report ${label}: ${shown}, expected ${expected}`,
      );
    }
    // The persons met most in the last 90 days: 王芳's 35, then 张伟's one.
    const recentSection = page
      .locator(".network-report div", {
        has: page.getByRole("heading", { name: "📞 近期互动最多" }),
      })
      .last();
    await recentSection.waitFor();
    const metMost = (await recentSection.locator("li").allInnerTexts()).map(
      (text) => text.replace(/\s+/g, " ").trim(),
    );
    check(
      JSON.stringify(metMost) === JSON.stringify(["王芳 35 次", "张伟 1 次"]),
      `近期互动最多: ${metMost.join(" | ")}`,
    );
    await recentSection.scrollIntoViewIfNeeded();
    await session.photograph("profile-report.png");
  } finally {
    await session.close();
  }
});
