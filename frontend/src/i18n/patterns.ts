// Texts with a variable part (a count, a name, a date): each rule matches the whole text, and
// its template takes the captures as {1}, {2} and {3}. Captures named in `table` go through
// the translation table first (kept as they are when it has no row), those in `capitalise`
// then get an upper-case first letter. The first rule that matches wins.
export interface TranslationPattern {
  pattern: RegExp;
  english: string;
  table?: readonly number[];
  capitalise?: readonly number[];
}

// prettier-ignore
export const TRANSLATION_PATTERNS: readonly TranslationPattern[] = [
  { pattern: /^(\d+) 位好友需要联系$/, english: "{1} people need attention" },
  { pattern: /^(\d+) 条提醒已过期$/, english: "{1} reminders are overdue" },
  { pattern: /^今日 (\d+) 条待办$/, english: "{1} tasks today" },
  { pattern: /^连续 (\d+) 天，继续加油$/, english: "{1}-day streak — keep going" },
  { pattern: /^连续 (\d+) 天！$/, english: "{1}-day streak!" },
  { pattern: /^打开(.+)的人物档案$/, english: "Open {1}'s profile" },
  { pattern: /^选择(.+)$/, english: "Select {1}" },
  { pattern: /^(\d+) 天未联系$/, english: "Not contacted for {1} days" },
  { pattern: /^(\d+)天未联系$/, english: "Not contacted for {1} days" },
  { pattern: /^最近 (.+)$/, english: "Recent {1}" },
  { pattern: /^提醒 (.+)$/, english: "Reminder {1}" },
  { pattern: /^通过(.+)联系$/, english: "Contact via {1}", table: [1] },
  { pattern: /^(.+)账号已复制$/, english: "{1} account copied", table: [1] },
  { pattern: /^(.+)无法打开，已复制$/, english: "Could not open {1}; account copied", table: [1] },
  { pattern: /^展开全部 \((\d+)\)$/, english: "Show all ({1})" },
  { pattern: /^(.+) · (\d+) 次$/, english: "{1} · {2} interactions" },
  { pattern: /^(.+)：(\d+) 次联系$/, english: "{1}: {2} interactions" },
  { pattern: /^(.+)，(\d+) 次联系$/, english: "{1}, {2} interactions" },
  { pattern: /^(.+)：记录联系$/, english: "{1}: log interaction" },
  { pattern: /^(.+)，记录联系$/, english: "{1}, log interaction" },
  { pattern: /^(\d+) 次联系$/, english: "{1} interactions" },
  { pattern: /^查看较近(\d+)个月$/, english: "View the latest {1} months" },
  { pattern: /^查看更早(\d+)个月$/, english: "View the previous {1} months" },
  { pattern: /^近 (\d+) 个月$/, english: "Latest {1} months" },
  { pattern: /^前 (\d+) 个月$/, english: "Previous {1} months" },
  { pattern: /^今天是(.+)$/, english: "{1} is today", table: [1], capitalise: [1] },
  { pattern: /^(.+)还有(\d+)天$/, english: "{1} in {2} days", table: [1], capitalise: [1] },
  { pattern: /^编辑 · (.+)$/, english: "Edit · {1}" },
  { pattern: /^(.+)的公开名片二维码$/, english: "{1}'s public-card QR code" },
  { pattern: /^(.+)的公开名片$/, english: "{1}'s public card" },
  { pattern: /^发现可能重复的人物：(.+)$/, english: "Possible duplicate found: {1}" },
  { pattern: /^确认删除提醒「(.+)」？$/, english: "Delete reminder “{1}”?" },
  { pattern: /^确认删除选中的 (\d+) 位人物？此操作无法撤销。$/, english: "Delete the {1} selected people? This action cannot be undone." },
  { pattern: /^确认删除项目「(.+)」？沟通记录会保留，提醒将解除项目关联。$/, english: "Delete project “{1}”? Interactions will be kept and reminders will be unlinked." },
  { pattern: /^未知错误类型：(.+)$/, english: "Unknown error type: {1}" },
  { pattern: /^未知错误：(.+)$/, english: "Unknown error: {1}" },
  { pattern: /^未映射的 Desktop 命令：(.+)$/, english: "Unmapped desktop command: {1}" },
  // A relationship's category and strength in one text, before the general "· " rule.
  { pattern: /^(.+) · 强度 (\d+)$/, english: "{1} · Strength {2}", table: [1] },
  { pattern: /^(.+) · (.+)$/, english: "{1} · {2}", table: [1, 2], capitalise: [1, 2] },
  { pattern: /^上次联系 (.+)$/, english: "Last contacted {1}" },
  { pattern: /^(\d+) 天后$/, english: "In {1} days" },
  { pattern: /^联系：(.*)$/, english: "Contact: {1}" },
  { pattern: /^提醒：(.*)$/, english: "Reminder: {1}" },
  { pattern: /^跟进：(.*)$/, english: "Follow up: {1}" },
  { pattern: /^已延期到(.+)$/, english: "Postponed until {1}" },
  { pattern: /^已反写：(.+)$/, english: "Applied: {1}" },
  { pattern: /^卡通头像 (\d+)$/, english: "Built-in avatar {1}" },
  { pattern: /^已读取 (\d+) 位通讯录联系人，请审核后导入。$/, english: "{1} contacts loaded. Review them before importing." },
  { pattern: /^导入完成：新增 (\d+)，更新 (\d+)，跳过 (\d+)。$/, english: "Import complete: {1} created, {2} updated, {3} skipped." },
  { pattern: /^批量修改完成：更新 (\d+) 位，跳过 (\d+) 位。$/, english: "Batch edit complete: {1} updated, {2} skipped." },
  // The persons page's batch notice reads "处理" for edits and deletions alike.
  { pattern: /^批量修改完成：处理 (\d+) 位，跳过 (\d+) 位。$/, english: "Batch edit complete: {1} updated, {2} skipped." },
  { pattern: /^批量删除完成：处理 (\d+) 位，跳过 (\d+) 位。$/, english: "Batch delete complete: {1} deleted, {2} skipped." },
  { pattern: /^已选择 (\d+) 位人物$/, english: "{1} people selected" },
  { pattern: /^等 (\d+) 条提示。$/, english: "and {1} more warnings." },
  { pattern: /^移除(.+)$/, english: "Remove {1}" },
  { pattern: /^(.+) 头像$/, english: "{1} avatar" },
  { pattern: /^从 (.+) 建立关系$/, english: "Create a relationship from {1}" },
  { pattern: /^项目角色：(.+)$/, english: "Project role: {1}" },
  { pattern: /^删除联系记录「(.+)」？$/, english: "Delete interaction “{1}”?" },
  { pattern: /^(\d+) 条待处理提醒$/, english: "{1} pending reminders" },
  { pattern: /^· (\d+) 条待处理提醒$/, english: "· {1} pending reminders" },
  { pattern: /^记录与(.+)的联系$/, english: "Log interaction with {1}" },
  { pattern: /^(\d+) 次$/, english: "{1} times" },
  { pattern: /^删除档案「(.+)」？本地复制文件也会删除。$/, english: "Delete archive “{1}”? Its local file will also be deleted." },
  { pattern: /^删除关系类型「(.+)」？已使用这个名称的历史关系不会被删除。$/, english: "Delete relationship type “{1}”? Existing relationships will be kept." },
  { pattern: /^确认删除「(.+)」？人物、项目和图谱上的标签关联会一起解除。$/, english: "Delete tag “{1}”? Its links to people, projects, and the graph will be removed." },
  { pattern: /^数据仓库已创建：(.+)$/, english: "Data vault created: {1}" },
  // Texts of the views with a variable part that the rules above do not cover; the general
  // "编辑…" and "删除…" come last, after every rule that names what is edited or deleted.
  { pattern: /^· (\d+) 条待处理提醒$/, english: "· {1} pending reminders" },
  { pattern: /^记录与(.+)的联系$/, english: "Log an interaction with {1}" },
  { pattern: /^当前共 (\d+) 位人物$/, english: "{1} people in total" },
  { pattern: /^已选择 (\d+) 位$/, english: "{1} selected" },
  { pattern: /^显示 (\d+)-(\d+)，共 (\d+) 人$/, english: "Showing {1}–{2} of {3}" },
  { pattern: /^查看(.+)的关系$/, english: "View {1}'s relationships" },
  { pattern: /^查看(.+)的联系$/, english: "View {1}'s interactions" },
  { pattern: /^编辑(.+)$/, english: "Edit {1}" },
  { pattern: /^删除(.+)$/, english: "Delete {1}" },
];
