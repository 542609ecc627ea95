// Archives, the public card and the contacts import, as a user works them in Chromium against
// the real program (Asia/Shanghai): a Markdown archive created, parsed and applied to its
// person; a 3-byte file uploaded and opened through "打开"; a stored text with markup shown
// as text; a person's card and its QR image downloaded; a vCard address book of three
// contacts (one matching an existing person) imported through the persons page's dialog.
// Screenshots, light and dark, in BUILD_DIR/e2e/archives_card_import/.
//   node tests/e2e/archives_card_import.e2e.mjs [path/to/kithward]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { check, openSession, runSuite } from "./support.mjs";

const VCARDS = `BEGIN:VCARD
VERSION:3.0
FN:王小明
TEL:13900000001
EMAIL:xiaoming@example.com
ORG:晨光科技
TITLE:工程师
END:VCARD
BEGIN:VCARD
VERSION:3.0
FN:李华
TEL:13900000002
END:VCARD
BEGIN:VCARD
VERSION:3.0
FN:赵敏
EMAIL:zhaomin@example.com
NOTE:大学同学
END:VCARD
BEGIN:VCARD
VERSION:3.0
TEL:13900000009
END:VCARD
`;

function archiveFile(folder, title) {
  const dir = path.join(folder, "archives");
  for (const name of fs.readdirSync(dir)) {
    const file = path.join(dir, name);
    const doc = JSON.parse(fs.readFileSync(file, "utf8"));
    if (doc.title === title) return file;
  }
  throw new Error(`no archive file titled ${title}`);
}

// Another program writes into an archive file, as the suggestions of a parse arrive.
function editArchive(folder, title, change) {
  const file = archiveFile(folder, title);
  const doc = JSON.parse(fs.readFileSync(file, "utf8"));
  change(doc);
  doc.revision += 1;
  fs.writeFileSync(file, `${JSON.stringify(doc, null, 2)}\n`);
}

await runSuite("archives_card_import", async () => {
  const book = fs.mkdtempSync(path.join(os.tmpdir(), "kithward-e2e-contacts-"));
  fs.writeFileSync(path.join(book, "contacts.vcf"), VCARDS);
  const session = await openSession({
    suite: "archives_card_import",
    env: { KITHWARD_CONTACTS_PATH: book },
  });
  const { page, invoke, folder } = session;
  try {
    const lin = (
      await invoke("create_person", {
        payload: { name: "林一", email: "lin@example.com" },
      })
    ).data;
    await invoke("create_person", {
      payload: { name: "李华", phone: "13900000002" },
    });

    // --- a Markdown archive: create, parse, apply -------------------------------------
    await session.goto("/archives");
    await page.getByRole("heading", { name: "资料" }).waitFor();
    await page.getByRole("button", { name: "创建 Markdown" }).click();
    const markdown = page.getByRole("dialog", { name: "创建 Markdown 档案" });
    await markdown.getByRole("button", { name: "保存" }).click();
    await markdown.getByText("请选择人物，并填写标题和正文。").waitFor();
    await markdown.getByLabel("选择关联人物").selectOption(String(lin.id));
    await markdown.getByPlaceholder("标题").fill("初次见面");
    await markdown
      .getByPlaceholder("Markdown 正文")
      .fill("# 初次见面\n\n在杭州的活动上认识，<b>做投资</b>。");
    await markdown.getByRole("button", { name: "保存" }).click();
    await markdown.waitFor({ state: "detached" });
    const details = page.locator(".archive-details");
    await details.getByRole("heading", { name: "初次见面" }).waitFor();
    check(
      (await details.locator("pre").innerText()).includes("<b>做投资</b>"),
      "the stored text is not shown as text",
    );
    check(
      (await details
        .getByRole("button", { name: "反写人物简介" })
        .isDisabled()) === true,
      "apply is enabled before parsing",
    );
    await details.getByRole("button", { name: "解析档案" }).click();
    await details.getByText("已解析", { exact: true }).waitFor();

    // Nothing suggested yet: nothing to apply.
    await details.getByRole("button", { name: "反写人物简介" }).click();
    await page
      .locator(".archives-message")
      .getByText("没有可反写的新字段。")
      .waitFor();

    // Suggestions put into the file by another program, then applied to the person.
    editArchive(folder, "初次见面", (doc) => {
      doc.parsed_fields = {
        phone: "13700000000",
        city: "杭州",
        skills: ["投资", "咨询"],
      };
    });
    const archives = (await invoke("list_archives", { query: {} })).items;
    const noteId = archives.find((a) => a.title === "初次见面").id;
    await session.goto(`/archives?archive=${noteId}`);
    await details.getByText("技能关键词").waitFor();
    await details.getByText("投资、咨询").waitFor();
    await details.getByRole("button", { name: "反写人物简介" }).click();
    await page
      .locator(".archives-message")
      .getByText("已反写：city、phone")
      .waitFor();
    const person = await invoke("get_person", { id: lin.id });
    check(
      person.phone === "13700000000" && person.city === "杭州",
      `the person was not updated: ${JSON.stringify(person)}`,
    );
    await session.photograph("archives-light.png");

    // --- a 3-byte upload, opened through 打开 --------------------------------------------
    await page.getByRole("button", { name: "上传档案" }).click();
    const upload = page.getByRole("dialog", { name: "上传档案" });
    await upload.getByLabel("选择关联人物").selectOption(String(lin.id));
    await upload
      .getByLabel("档案文件")
      .setInputFiles({
        name: "abc.txt",
        mimeType: "text/plain",
        buffer: Buffer.from("abc"),
      });
    await upload.getByRole("button", { name: "上传" }).click();
    await upload.waitFor({ state: "detached" });
    const card = page.locator(".archive-card", { hasText: "abc.txt" });
    await card.getByText("3 B").waitFor();
    const stored = (await invoke("list_archives", { query: { q: "abc" } }))
      .items[0];
    check(
      stored.size_bytes === 3 && stored.mime_type === "text/plain",
      `upload stored ${JSON.stringify(stored)}`,
    );
    const [opened] = await Promise.all([
      session.context.waitForEvent("page"),
      card.getByRole("button", { name: "打开" }).click(),
    ]);
    await opened.waitForLoadState();
    check(
      opened.url().includes(`/api/archives/${stored.id}/file`),
      `打开 went to ${opened.url()}`,
    );
    check(
      (await opened.locator("body").innerText()).trim() === "abc",
      "the opened file does not hold the 3 bytes",
    );
    // The address kept in the browser's history carries a grant for this file alone,
    // never the launch's token; the token in an address opens nothing.
    const openedUrl = new URL(opened.url());
    check(
      !opened.url().includes(session.bridge.token) &&
        !openedUrl.searchParams.has("token") &&
        /^[0-9a-f]{64}$/.test(openedUrl.searchParams.get("grant") ?? ""),
      `打开 carries ${opened.url()}`,
    );
    const fileStatus = async (query) =>
      (
        await fetch(
          `${session.bridge.base}/api/archives/${stored.id}/file${query}`,
        )
      ).status;
    check(
      (await fileStatus(openedUrl.search)) === 200,
      "the granted address no longer opens",
    );
    for (const query of [
      `?token=${session.bridge.token}`,
      "",
      `?grant=${"0".repeat(64)}`,
    ]) {
      const status = await fileStatus(query);
      check(status === 401, `the file opened with "${query}": ${status}`);
    }
    const elsewhere = await fetch(
      `${session.bridge.base}/api/archives/${stored.id + 1}/file${openedUrl.search}`,
    );
    check(elsewhere.status === 401, "a grant opened another file");
    await opened.close();

    // An archive edited outside to claim HTML: its text is still shown as text in the
    // person's archive panel.
    editArchive(folder, "初次见面", (doc) => {
      doc.archive_type = "html";
      doc.content_text =
        '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    });
    await page.waitForTimeout(2500);

    // --- the person detail: archive panel and card --------------------------------------
    await session.goto("/persons");
    await page.getByText("林一").first().click();
    const panel = page.locator(".archive-panel");
    await panel.waitFor();
    await panel.getByRole("button", { name: /初次见面/ }).click();
    await panel
      .locator(".archive-preview-text")
      .getByText("<script>", { exact: false })
      .waitFor();
    check(
      (await page.evaluate(() => window.__pwned)) === undefined,
      "markup from an archive ran in the page",
    );
    await session.photograph("person-archives-light.png");

    await page.getByRole("button", { name: "名片" }).click();
    const cardView = page.locator(".public-card");
    await cardView.waitFor();
    await session.photograph("card-light.png");
    const [cardDownload] = await Promise.all([
      page.waitForEvent("download"),
      cardView.getByRole("button", { name: "导出" }).click(),
    ]);
    check(
      cardDownload.suggestedFilename() === "林一_card.svg",
      `card file named ${cardDownload.suggestedFilename()}`,
    );
    await cardView.getByRole("button", { name: "二维码" }).click();
    const qr = page.getByRole("dialog", { name: "林一的公开名片" });
    await qr.getByRole("img", { name: "林一的公开名片二维码" }).waitFor();
    await session.photograph("card-qr-light.png");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      qr.getByRole("button", { name: "下载" }).click(),
    ]);
    check(
      download.suggestedFilename() === "林一_kithward_qr.svg",
      `QR file named ${download.suggestedFilename()}`,
    );
    const svgText = fs.readFileSync(await download.path(), "utf8");
    const parsed = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, "image/svg+xml");
      return {
        error: doc.getElementsByTagName("parsererror").length,
        root: doc.documentElement.localName,
      };
    }, svgText);
    check(
      parsed.error === 0 && parsed.root === "svg",
      `the QR file does not parse as SVG: ${JSON.stringify(parsed)}`,
    );
    await page.keyboard.press("Escape");
    await qr.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");

    // --- the contacts import ------------------------------------------------------------
    await session.goto("/persons");
    await page.getByRole("button", { name: "导入通讯录" }).click();
    const importer = page.getByRole("dialog", { name: "导入系统通讯录" });
    await importer.getByRole("button", { name: "读取" }).click();
    await importer
      .getByTestId("contacts-import-count")
      .getByText("候选 3 位，准备导入 3 位")
      .waitFor();
    // The fourth card has no name: left out of the candidates, and said so.
    await importer
      .locator(".contacts-import-left-out")
      .getByText("1 张名片没有姓名，未列出。")
      .waitFor();
    const liRow = importer.locator("tr[data-temp-id]", { hasText: "李华" });
    check(
      (await liRow.innerText()).includes("可能重复"),
      "the matching contact is not marked 可能重复",
    );
    await session.photograph("import-light.png");
    await importer.getByRole("button", { name: "反选" }).click();
    await importer
      .getByTestId("contacts-import-count")
      .getByText("准备导入 0 位")
      .waitFor();
    check(
      await importer
        .getByRole("button", { name: "导入选中联系人" })
        .isDisabled(),
      "apply enabled with nothing chosen",
    );
    await importer.getByRole("button", { name: "全选" }).click();
    await importer.getByRole("button", { name: "导入选中联系人" }).click();
    await importer.waitFor({ state: "detached" });
    // 王小明's company becomes an organization, the batch tag 通讯录 a tag.
    await page
      .getByText("导入完成：新增 2，更新 1，跳过 0，新建组织 1，新建标签 1。")
      .waitFor();
    const persons = (
      await invoke("list_persons", { query: { limit: 50 } })
    ).items
      .map((p) => p.name)
      .sort();
    check(
      JSON.stringify(persons) ===
        JSON.stringify(["李华", "林一", "王小明", "赵敏"].sort()),
      `persons after import: ${persons}`,
    );
    await page.getByText("王小明").first().waitFor();
    await page.getByText("赵敏").first().waitFor();
    const li = (await invoke("list_persons", { query: { q: "李华" } })).items;
    check(li.length === 1, `李华 was created twice: ${li.length}`);

    // --- dark ----------------------------------------------------------------------------
    await session.setTheme("dark");
    await session.goto("/archives");
    await page.locator(".archive-card").first().waitFor();
    await page.locator(".archive-card").first().click();
    await session.photograph("archives-dark.png");
    await page.getByRole("button", { name: "导入通讯录" }).count();
    await session.goto("/persons");
    await page.getByText("林一").first().click();
    await page.locator(".archive-panel").waitFor();
    await session.photograph("person-archives-dark.png");
    await page.getByRole("button", { name: "名片" }).click();
    await page.locator(".public-card").waitFor();
    await session.photograph("card-dark.png");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await session.goto("/persons");
    await page.getByRole("button", { name: "导入通讯录" }).click();
    await importer.getByRole("button", { name: "读取" }).click();
    await importer.getByTestId("contacts-import-count").waitFor();
    await importer.locator("tr[data-temp-id]").first().waitFor();
    await session.photograph("import-dark.png");
  } finally {
    await session.close();
    fs.rmSync(book, { recursive: true, force: true });
  }
});
