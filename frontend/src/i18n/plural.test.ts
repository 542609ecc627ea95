import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import i18n from './index';
import { englishPlural, translateText } from './translate';

describe('englishPlural', () => {
  const cases: { count: string | number; expected: string }[] = [
    { count: 1, expected: 'day' },
    { count: '1', expected: 'day' },
    { count: ' 1 ', expected: 'day' },
    { count: 0, expected: 'days' },
    { count: '0', expected: 'days' },
    { count: 2, expected: 'days' },
    { count: '11', expected: 'days' },
    { count: '21', expected: 'days' },
    { count: 1.5, expected: 'days' },
    { count: '', expected: 'days' },
    { count: 'x', expected: 'days' },
  ];
  for (const c of cases)
    it(`${JSON.stringify(c.count)} → ${c.expected}`, () =>
      expect(englishPlural(c.count, 'day', 'days')).toBe(c.expected));
});

describe('counted texts in English', () => {
  beforeAll(() => i18n.changeLanguage('en'));
  afterAll(() => i18n.changeLanguage('zh-CN'));
  const cases: { chinese: string; english: string }[] = [
    { chinese: '1 次互动', english: '1 interaction' },
    { chinese: '4 次互动', english: '4 interactions' },
    { chinese: '1 天有记录', english: '1 active day' },
    { chinese: '0 天有记录', english: '0 active days' },
    { chinese: '1 条关系', english: '1 relationship' },
    { chinese: '3 条关系', english: '3 relationships' },
    { chinese: '1 次', english: '1 time' },
    { chinese: '1 位好友需要联系', english: '1 person needs attention' },
    { chinese: '12 位好友需要联系', english: '12 people need attention' },
    { chinese: '1 条提醒已过期', english: '1 reminder is overdue' },
    { chinese: '2 条提醒已过期', english: '2 reminders are overdue' },
    { chinese: '今日 1 条待办', english: '1 task today' },
    { chinese: '1 天未联系', english: 'Not contacted for 1 day' },
    { chinese: '30 天未联系', english: 'Not contacted for 30 days' },
    { chinese: '1 天后', english: 'In 1 day' },
    { chinese: '生日还有1天', english: 'Birthday in 1 day' },
    { chinese: '1 次联系', english: '1 interaction' },
    { chinese: '开心 · 1 次', english: '开心 · 1 interaction' },
    { chinese: '近 1 个月', english: 'Latest 1 month' },
    { chinese: '1 条待处理提醒', english: '1 pending reminder' },
    { chinese: '已读取 1 位通讯录联系人，请审核后导入。', english: '1 contact loaded. Review it before importing.' },
    {
      chinese: '确认删除选中的 1 位人物？此操作无法撤销。',
      english: 'Delete the 1 selected person? This action cannot be undone.',
    },
    { chinese: '已选择 1 位人物', english: '1 person selected' },
  ];
  for (const c of cases) it(c.chinese, () => expect(translateText(c.chinese)).toBe(c.english));
});
