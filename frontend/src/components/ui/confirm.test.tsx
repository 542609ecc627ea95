// The questions that guard deletions and discarded edits, as the page words them: each reads
// English in English, the record's name inside kept as written; and the question renders
// inside the page's root, where the translator sees it.
import { act } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import i18n from '../../i18n';
import { translateText } from '../../i18n/translate';
import { confirmAction } from './confirm';
import { INTERACTION_DISCARD_QUESTION } from '../entities/InteractionDialog';
import { DISCARD_QUESTION } from './RecordEditor';
import { MODAL_EXIT_MS } from './Modal';
import { REMINDER_DISCARD_QUESTION } from '../entities/ReminderDialog';

afterEach(async () => {
  await i18n.changeLanguage('zh-CN');
  document.body.innerHTML = '';
});

const HAN = /\p{Script=Han}/u;

describe('the questions the page asks, in English', () => {
  const cases: { name: string; question: string; record?: string }[] = [
    { name: 'discarding a record editor', question: DISCARD_QUESTION },
    { name: 'discarding a reminder', question: REMINDER_DISCARD_QUESTION },
    { name: 'discarding an interaction', question: INTERACTION_DISCARD_QUESTION },
    { name: 'discarding a batch edit', question: '批量修改尚未应用，确定关闭？' },
    { name: 'discarding a typed name', question: '输入的名称尚未保存，确定关闭？' },
    { name: 'deleting a reminder', question: '确认删除提醒「给张伟打电话」？', record: '给张伟打电话' },
    { name: 'deleting an interaction', question: '删除联系记录「饭局」？', record: '饭局' },
    { name: 'deleting an archive', question: '删除档案「简历」？本地复制文件也会删除。', record: '简历' },
    {
      name: 'deleting a project',
      question: '确认删除项目「融资」？沟通记录会保留，提醒将解除项目关联。',
      record: '融资',
    },
    {
      name: 'deleting a relationship type',
      question: '删除关系类型「朋友」？已使用这个名称的历史关系不会被删除。',
      record: '朋友',
    },
    { name: 'deleting a tag', question: '确认删除「客户」？人物、项目和图谱上的标签关联会一起解除。', record: '客户' },
    { name: 'deleting the selected persons', question: '确认删除选中的 3 位人物？此操作无法撤销。' },
    {
      name: 'switching with writes waiting',
      question: '当前仓库还有 2 项写入尚未完成。切换后它们会留在本机，直到重新打开当前仓库才会写入。仍要切换吗？',
    },
    { name: 'the person question, its parts', question: '确定删除人物“' },
    { name: 'the person question, its end', question: '”吗？' },
    { name: 'the switch button', question: '仍要切换' },
  ];
  it.each(cases)('$name', async ({ question, record }) => {
    await i18n.changeLanguage('en');
    const english = translateText(question);
    const rest = record ? english.replace(record, '') : english;
    expect(HAN.test(rest), english).toBe(false);
    if (record) expect(english).toContain(record);
  });
});

describe('confirmAction', () => {
  it('renders its question inside the page root', async () => {
    const root = document.createElement('div');
    root.id = 'root';
    document.body.appendChild(root);
    let answer: Promise<boolean> | undefined;
    await act(async () => {
      answer = confirmAction({ message: '确认删除提醒「午饭」？', confirmLabel: '删除', danger: true });
    });
    const host = document.querySelector('[data-confirm-host]');
    expect(host?.parentElement).toBe(root);
    expect(host?.textContent).toContain('确认删除提醒「午饭」？');
    await act(async () => {
      (
        Array.from(host!.querySelectorAll('button')).find((b) => b.textContent?.includes('删除')) as HTMLElement
      ).click();
    });
    await expect(answer).resolves.toBe(true);
    // The dialog plays its exit, then its root goes: waited for here, since a timer of the
    // layer left running would fire after the test's document is gone.
    await act(() => new Promise((resolve) => setTimeout(resolve, MODAL_EXIT_MS + 60)));
    expect(host?.isConnected).toBe(false);
  });
});
