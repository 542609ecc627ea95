// What a user reaches and reads, in Chromium against the real program (Asia/Shanghai):
// a completed reminder reopened from the reminders page, reached from today's "查看提醒",
// and the note an edit of a finished reminder shows; the persons page filtered by a tag,
// each row telling its pending reminders; an HTML page and a text file uploaded in a
// person's archive panel, previewed there and on the archives page (reached from the
// panel) and parsed into their words. Screenshots, light and dark, Chinese and English, in
// BUILD_DIR/e2e/reopen_tags_archives/.
//   node tests/e2e/reopen_tags_archives.e2e.mjs [path/to/kithward]
import { check, openSession, runSuite } from "./support.mjs";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

// Month and day of an instant on Shanghai's calendar, as the rows write it ("03/02").
function shanghaiMonthDay(iso) {
  const local = new Date(new Date(iso).getTime() + 8 * HOUR);
  const two = (n) => String(n).padStart(2, "0");
  return `${two(local.getUTCMonth() + 1)}/${two(local.getUTCDate())}`;
}

const PAGE = `<!DOCTYPE html>
<html><head><title>王芳的简历</title><style>h1 { color: red }</style></head>
<body><h1>王芳</h1><p>电话 13800000000 &amp; 邮箱 wf@example.com</p>
<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script></body></html>
`;

await runSuite("reopen_tags_archives", async () => {
  const session = await openSession({ suite: "reopen_tags_archives" });
  const { page, invoke } = session;
  try {
    const tag = (
      await invoke("create_tag", {
        payload: { name: "老同学", color: "#2563eb" },
      })
    ).data;
    const wang = (
      await invoke("create_person", {
        payload: { name: "王芳", tag_ids: [tag.id] },
      })
    ).data;
    const li = (
      await invoke("create_person", {
        payload: { name: "李雷", tag_ids: [tag.id] },
      })
    ).data;
    await invoke("create_person", { payload: { name: "张伟" } });
    const remind = (title, due_at, person_id) =>
      invoke("create_reminder", {
        payload: { title, reminder_type: "联系提醒", due_at, person_id },
      });
    const soon = new Date(Date.now() + 2 * DAY).toISOString();
    const later = new Date(Date.now() + 9 * DAY).toISOString();
    await remind("约王芳吃饭", later, wang.id);
    await remind("问王芳近况", soon, wang.id);
    await remind(
      "昨天该打的电话",
      new Date(Date.now() - DAY).toISOString(),
      li.id,
    );
    const done = (
      await remind(
        "误点完成的提醒",
        new Date(Date.now() + 3 * DAY).toISOString(),
        li.id,
      )
    ).data;
    await invoke("complete_reminder", { id: done.id });

    // --- today's "查看提醒" leads to the reminders page ---------------------------------
    await session.goto("/today");
    await page.getByTitle("查看提醒").click();
    await page.getByRole("heading", { name: "备忘" }).waitFor();
    check(
      new URL(page.url()).pathname === "/reminders",
      `查看提醒 went to ${page.url()}`,
    );

    // --- a completed reminder offers all five buttons and is reopened -------------------
    const row = page.locator(".reminder-row", { hasText: "误点完成的提醒" });
    await row.waitFor();
    check(
      (await row.evaluate((r) => r.closest("[data-group]")?.dataset.group)) ===
        "done",
      "the completed reminder is not under 已完成 / 已忽略",
    );
    for (const name of ["完成", "延期", "忽略", "编辑提醒", "删除提醒"]) {
      check(
        (await row.getByRole("button", { name, exact: true }).count()) === 1,
        `the completed reminder has no ${name}`,
      );
    }
    await session.photograph("reminders-done-light.png");

    // Its edit says what saving does: it stays completed, whatever its time.
    await row.getByRole("button", { name: "编辑提醒" }).click();
    const editor = page.getByRole("dialog", { name: "编辑提醒" });
    await editor.waitFor();
    await editor
      .getByText(
        "此提醒已完成，保存后仍为已完成；如需再次提醒，请在提醒列表中点「延期」。",
      )
      .waitFor();
    check(
      (await editor
        .getByText("保存后会立即成为逾期提醒", { exact: false })
        .count()) === 0,
      "a completed reminder is said to become overdue",
    );
    await session.photograph("reminder-edit-done-light.png");
    await editor.getByRole("button", { name: "保存提醒" }).click();
    await editor.waitFor({ state: "detached" });
    check(
      (await invoke("list_reminders", { query: {} })).items.find(
        (r) => r.id === done.id,
      ).status === "completed",
      "the edit changed the status it said it keeps",
    );

    // 延期 reopens it: pending again, tomorrow at 09:00, under 未来.
    await row.getByRole("button", { name: "延期" }).click();
    const snooze = page.getByRole("dialog", { name: "延期提醒" });
    await snooze.getByRole("button", { name: "明天", exact: true }).click();
    await page.getByText("已延期到明天").waitFor();
    await page.waitForFunction(() =>
      [
        ...document.querySelectorAll('[data-group="future"] .reminder-row'),
      ].some(
        (r) =>
          r.textContent.includes("误点完成的提醒") &&
          r.textContent.includes("待提醒"),
      ),
    );
    const reopened = (await invoke("list_reminders", { query: {} })).items.find(
      (r) => r.id === done.id,
    );
    check(
      reopened.status === "pending",
      `the reopened reminder is ${reopened.status}`,
    );
    // 忽略 and 完成 act on a finished row too.
    await row.getByRole("button", { name: "忽略", exact: true }).click();
    await page.getByText("已忽略提醒").waitFor();
    await row.getByRole("button", { name: "完成", exact: true }).click();
    await page.getByText("已完成提醒").waitFor();
    await page.waitForFunction(async () =>
      document
        .querySelector('[data-group="done"]')
        ?.textContent?.includes("误点完成的提醒"),
    );

    // --- the persons page: the tag filter and the reminders column ----------------------
    await session.goto("/persons");
    await page.locator(".person-row", { hasText: "张伟" }).waitFor();
    const rowText = async (name) =>
      page.locator(".person-row", { hasText: name }).innerText();
    const wangText = await rowText("王芳");
    check(
      wangText.includes(`提醒 ${shanghaiMonthDay(soon)}`) &&
        wangText.includes("2 条待办提醒"),
      `王芳's row says: ${wangText}`,
    );
    const liText = await rowText("李雷");
    check(
      liText.includes("1 条待办提醒") && !liText.includes("无待办提醒"),
      `李雷's row says: ${liText}`,
    );
    check(
      (await rowText("张伟")).includes("无待办提醒"),
      "张伟 has no reminder and the row says otherwise",
    );
    await page.getByLabel("标签筛选").selectOption(String(tag.id));
    await page.getByText("当前共 2 位人物").waitFor();
    const listed = await page
      .locator(".person-row .person-row-name")
      .allInnerTexts();
    check(
      JSON.stringify(listed) === JSON.stringify(["李雷", "王芳"]),
      `the tag 老同学 lists ${JSON.stringify(listed)}`,
    );
    await session.photograph("persons-tag-light.png");

    // --- archives: an HTML page and a text file in the person's panel -------------------
    await page.getByLabel("标签筛选").selectOption("");
    await page.locator(".person-row", { hasText: "王芳" }).click();
    const panel = page.locator(".archive-panel");
    await panel.waitFor();
    const uploadFile = async (name, mimeType, text) => {
      await panel.getByRole("button", { name: "上传", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "上传资料" });
      await dialog.locator('input[type="file"]').setInputFiles({
        name,
        mimeType,
        buffer: Buffer.from(text),
      });
      await dialog.getByRole("button", { name: "保存" }).click();
      await dialog.waitFor({ state: "detached" });
    };
    await uploadFile(
      "notes.txt",
      "text/plain",
      "见面记录：在杭州认识，做投资。",
    );
    await panel
      .locator(".archive-preview-text")
      .getByText("见面记录：在杭州认识，做投资。")
      .waitFor();
    await uploadFile("resume.html", "text/html", PAGE);
    await panel
      .locator(".archive-preview-text")
      .getByText("<title>王芳的简历</title>", { exact: false })
      .waitFor();
    check(
      (await page.evaluate(() => window.__pwned)) === undefined,
      "markup from an uploaded page ran",
    );
    check(
      (await panel.getByText("该格式暂不支持应用内预览。").count()) === 0,
      "an uploaded page is said to have no preview",
    );
    await session.photograph("person-archive-html-light.png");
    await panel.getByRole("button", { name: "解析", exact: true }).click();
    await panel.getByText("已解析，可选择字段应用到人物档案。").waitFor();
    const words = "王芳的简历 王芳 电话 13800000000 & 邮箱 wf@example.com";
    const parsedPage = (
      await invoke("list_archives", { query: { q: "resume" } })
    ).items[0];
    check(
      parsedPage.parsed_summary === words,
      `the page parsed into ${JSON.stringify(parsedPage.parsed_summary)}`,
    );

    // The panel leads to the archives page, the page opened there.
    await panel.getByRole("button", { name: "全部资料" }).click();
    await page.getByRole("heading", { name: "资料", exact: true }).waitFor();
    const details = page.locator(".archive-details");
    await details.getByRole("heading", { name: "resume.html" }).waitFor();
    await details
      .locator(".archive-text")
      .getByText("<h1>王芳</h1>", { exact: false })
      .waitFor();
    await details.getByText("已解析", { exact: true }).waitFor();
    await details.locator("p", { hasText: words }).waitFor();
    check(
      (await details
        .getByText("该档案为二进制文件", { exact: false })
        .count()) === 0,
      "the uploaded page is called binary",
    );
    await session.photograph("archives-html-light.png");

    // The text file, parsed on the page.
    await page.locator(".archive-card", { hasText: "notes.txt" }).click();
    await details.getByRole("heading", { name: "notes.txt" }).waitFor();
    await details
      .locator(".archive-text")
      .getByText("见面记录：在杭州认识，做投资。")
      .waitFor();
    await details.getByRole("button", { name: "解析档案" }).click();
    await details.getByText("已解析", { exact: true }).waitFor();
    await details
      .locator("p", { hasText: "见面记录：在杭州认识，做投资。" })
      .first()
      .waitFor();
    const stored = (await invoke("list_archives", { query: { q: "notes" } }))
      .items[0];
    check(
      stored.parsed_summary === "见面记录：在杭州认识，做投资。",
      `the text file parsed into ${JSON.stringify(stored.parsed_summary)}`,
    );

    // --- dark, and English ----------------------------------------------------------
    await session.setTheme("dark");
    await details.locator(".archive-text").waitFor();
    await session.photograph("archives-dark.png");
    await page.evaluate(() => localStorage.setItem("kithward-language", "en"));
    await session.goto("/persons");
    await page.locator(".person-row", { hasText: "王芳" }).waitFor();
    const english = await page
      .locator(".person-row", { hasText: "王芳" })
      .innerText();
    check(
      english.includes(`Reminder ${shanghaiMonthDay(soon)}`) &&
        english.includes("2 pending reminders"),
      `王芳's row in English says: ${english}`,
    );
    await session.photograph("persons-dark-en.png");
    await session.goto("/reminders");
    const englishRow = page.locator(".reminder-row", {
      hasText: "误点完成的提醒",
    });
    await englishRow.getByRole("button", { name: "Snooze" }).waitFor();
    await englishRow.getByRole("button", { name: "Edit reminder" }).click();
    await page
      .getByText("This reminder is completed and stays completed when saved", {
        exact: false,
      })
      .waitFor();
    await session.photograph("reminder-edit-done-dark-en.png");
  } finally {
    await session.close();
  }
});
