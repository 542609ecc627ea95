import { describe, expect, it } from 'vitest';
import { emptyTag, interactionItem, personItem } from '../api/recordFixtures';
import { movedActive, searchOptions, type SearchAnswers } from './globalSearch';

const none: SearchAnswers = { persons: [], organizations: [], tags: [], interactions: [] };
const acme = { id: 21, name: '晨星科技', type: '客户', industry: null, region: '上海' };

describe('searchOptions', () => {
  it.each([
    ['nothing found', none, []],
    [
      'a person with an organization and a title',
      { ...none, persons: [personItem(1, { name: '王小明', title: '产品经理', organization: acme })] },
      [['person-1', '王小明', ['晨星科技', '产品经理']]],
    ],
    [
      'a person with blank facts',
      { ...none, persons: [personItem(2, { name: 'Ann', title: '  ', organization: null })] },
      [['person-2', 'Ann', []]],
    ],
    ['an organization', { ...none, organizations: [acme] }, [['organization-21', '晨星科技', ['客户', '上海']]]],
    ['a tag', { ...none, tags: [{ ...emptyTag(), id: 7, name: '徒步', color: '#22c55e' }] }, [['tag-7', '徒步', []]]],
    [
      'a contact record with its persons',
      { ...none, interactions: [interactionItem(9, [1, 2], { title: '午饭' })] },
      [['interaction-9', '午饭', ['P1', 'P2']]],
    ],
    [
      'every kind, in the placeholder’s order whatever the answers’ order',
      {
        interactions: [interactionItem(9)],
        tags: [{ ...emptyTag(), id: 7, name: '徒步' }],
        organizations: [acme],
        persons: [personItem(1), personItem(3)],
      },
      [
        ['person-1', 'P1', []],
        ['person-3', 'P3', []],
        ['organization-21', '晨星科技', ['客户', '上海']],
        ['tag-7', '徒步', []],
        ['interaction-9', 'I9', []],
      ],
    ],
  ] as const)('%s', (_name, answers, expected) => {
    const options = searchOptions(answers as SearchAnswers);
    expect(options.map((option) => [option.key, option.label, option.detail])).toEqual(expected);
  });

  it('keeps what the dialogs and drawers open with', () => {
    const record = interactionItem(9, [1]);
    const [tag, interaction] = searchOptions({
      ...none,
      tags: [{ ...emptyTag(), id: 7, name: '徒步', color: '#22c55e' }],
      interactions: [record],
    });
    expect(tag).toMatchObject({ kind: 'tag', id: 7, color: '#22c55e', interaction: null });
    expect(interaction).toMatchObject({
      kind: 'interaction',
      id: 9,
      occurredAt: record.occurred_at,
      interaction: record,
    });
  });
});

describe('movedActive', () => {
  it.each([
    ['down from none', 'ArrowDown', -1, 3, 0],
    ['down', 'ArrowDown', 0, 3, 1],
    ['down from the last wraps', 'ArrowDown', 2, 3, 0],
    ['up from none goes to the last', 'ArrowUp', -1, 3, 2],
    ['up from the first wraps', 'ArrowUp', 0, 3, 2],
    ['up', 'ArrowUp', 2, 3, 1],
    ['nothing to move through', 'ArrowDown', -1, 0, null],
    ['another key', 'a', 1, 3, null],
    ['Home moves the caret, not the choice', 'Home', 1, 3, null],
  ] as const)('%s', (_name, key, active, count, expected) => {
    expect(movedActive(key, active, count)).toBe(expected);
  });
});
