import { afterEach, describe, expect, it } from 'vitest';
import i18n from './index';
import { TRANSLATION_PATTERNS } from './patterns';
import { translatePattern, translateText } from './translate';
import { EN_TRANSLATIONS } from './translations';

afterEach(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('the translation table', () => {
  it('has unique, trimmed keys and no empty value', () => {
    const keys = Object.keys(EN_TRANSLATIONS);
    expect(keys.length).toBeGreaterThanOrEqual(1070);
    for (const key of keys) {
      expect(key.trim(), key).toBe(key);
      expect(EN_TRANSLATIONS[key].length, key).toBeGreaterThan(0);
    }
  });

  it('keeps the placeholders of the texts produced through t()', async () => {
    await i18n.changeLanguage('zh-CN');
    expect(i18n.t('发现新版本 {{version}}', { version: '1.2.0' })).toBe('发现新版本 1.2.0');
    await i18n.changeLanguage('en');
    expect(i18n.t('发现新版本 {{version}}', { version: '1.2.0' })).toBe('Version 1.2.0 is available');
    expect(
      i18n.t('{{downloaded}} / {{total}}（{{percentage}}%）', { downloaded: '1 MB', total: '4 MB', percentage: 25 }),
    ).toBe('1 MB / 4 MB (25%)');
  });
});

describe('translateText', () => {
  const cases: { name: string; text: string; english: string }[] = [
    { name: 'a row of the table', text: '相识', english: 'People' },
    { name: 'a row that a rule would also match: the table wins', text: '选择人物', english: 'Choose person' },
    { name: 'a count', text: '12 位好友需要联系', english: '12 people need attention' },
    { name: 'a capture through the table, capitalised', text: '今天是生日', english: 'Birthday is today' },
    { name: 'a capture kept when the table lacks it', text: '今天是结婚纪念', english: '结婚纪念 is today' },
    { name: 'two captures through the table', text: '王小明 · 朋友', english: '王小明 · Friends' },
    { name: 'a capture through the table without capitals', text: '通过微信联系', english: 'Contact via WeChat' },
    { name: 'digits and the days pattern', text: '王小明还有3天', english: '王小明 in 3 days' },
    {
      name: 'the batch notice of the persons page',
      text: '批量修改完成：处理 3 位，跳过 1 位。',
      english: 'Batch edit complete: 3 updated, 1 skipped.',
    },
    {
      name: 'the batch deletion notice',
      text: '批量删除完成：处理 2 位，跳过 0 位。',
      english: 'Batch delete complete: 2 deleted, 0 skipped.',
    },
    {
      name: 'the batch notice with the links it made',
      text: '批量修改完成：处理 3 位，跳过 0 位；新建 1 条关系。',
      english: 'Batch edit complete: 3 updated, 0 skipped; 1 relationship created.',
    },
    {
      name: 'batch links that failed, with the reason through the table',
      text: '2 条关系未能建立：人物不存在。',
      english: '2 relationships could not be created: The person does not exist.',
    },
    { name: 'a user text equal to a key', text: '客户', english: 'Clients' },
    { name: 'no row and no rule', text: '张三', english: '张三' },
    { name: 'the empty text', text: '', english: '' },
    { name: 'a category and strength', text: '朋友 · 强度 4', english: 'Friends · Strength 4' },
    { name: 'an edit button naming a person', text: '编辑Alice Chen', english: 'Edit Alice Chen' },
    { name: 'a table row beats the general edit rule', text: '编辑标签', english: 'Edit tag' },
    { name: 'the persons page range', text: '显示 1-30，共 120 人', english: 'Showing 1–30 of 120' },
    {
      name: 'a contact saved whose reminder failed, with the reason through the table',
      text: '已记录联系，但提醒创建失败：保存提醒失败。',
      english: `Interaction logged, but the reminder could not be created: ${EN_TRANSLATIONS['保存提醒失败。']}`,
    },
    { name: 'the closing quote and question mark after a name', text: '”吗？', english: '"?' },
    { name: "a node panel's count of ties", text: '16 条联结', english: '16 ties' },
    { name: 'one tie', text: '1 条联结', english: '1 tie' },
    { name: "an import row's action, the name kept", text: '张伟 的动作', english: 'Action for 张伟' },
    { name: "the graph's open-in-projects tooltip", text: '在要事中打开', english: 'Open in Projects' },
    { name: 'a priority on its own', text: '优先级 2', english: 'Priority 2' },
    {
      name: 'a Latin text with a middle dot still goes through the rules',
      text: 'alice · bob',
      english: 'Alice · Bob',
    },
    { name: 'a text of ASCII alone is kept', text: 'Alice Chen 3', english: 'Alice Chen 3' },
    {
      name: 'an import that made organizations and tags: five counts',
      text: '导入完成：新增 3，更新 1，跳过 0，新建组织 1，新建标签 2。',
      english: 'Import complete: 3 created, 1 updated, 0 skipped; 1 new organization, 2 new tags.',
    },
    {
      name: 'the organizations an import will make',
      text: '导入时将新建 2 个组织：星河科技、Acme',
      english: 'Importing creates 2 organizations: 星河科技、Acme',
    },
    {
      name: 'the address-book folder that does not exist, named',
      text: '没有找到通讯录：/home/li/.local/share/contacts 不存在。',
      english: 'No address book found: /home/li/.local/share/contacts does not exist.',
    },
    {
      name: 'an unreadable address-book file, named with its reason',
      text: '无法读取通讯录文件 /tmp/a：b.vcf：不是普通文件',
      english: 'Cannot read the address-book file /tmp/a: b.vcf：不是普通文件',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await i18n.changeLanguage('en');
      expect(translateText(c.text)).toBe(c.english);
      await i18n.changeLanguage('zh-CN');
      expect(translateText(c.text)).toBe(c.text);
    });
  }

  it('answers a text again as the first time, the rules still in order', async () => {
    await i18n.changeLanguage('en');
    for (let round = 0; round < 3; round++) {
      expect(translateText('最近 往来 · 3')).toBe('Recent 往来 · 3');
      expect(translateText('7 天未联系')).toBe('Not contacted for 7 days');
    }
  });

  // Texts of ASCII alone skip the rules: that holds only while every row and rule needs a
  // character outside ASCII.
  it('has no row or rule that a text of ASCII alone could match', () => {
    const asciiOnly = /^[\t\n\r -~]*$/;
    expect(Object.keys(EN_TRANSLATIONS).filter((key) => asciiOnly.test(key))).toEqual([]);
    const literalsOnlyAscii = TRANSLATION_PATTERNS.filter((rule) => asciiOnly.test(rule.pattern.source));
    expect(literalsOnlyAscii.map((rule) => rule.pattern.source)).toEqual([]);
  });

  it('tries the rules in order: the first that matches the whole text wins', () => {
    // "最近 …" comes before "… · …".
    expect(translatePattern('最近 往来 · 3')).toBe('Recent 往来 · 3');
    // A rule only matches the whole text.
    expect(translatePattern('共 12 位好友需要联系')).toBe('共 12 位好友需要联系');
    expect(
      TRANSLATION_PATTERNS.every((rule) => rule.pattern.source.startsWith('^') && rule.pattern.source.endsWith('$')),
    ).toBe(true);
  });
});
