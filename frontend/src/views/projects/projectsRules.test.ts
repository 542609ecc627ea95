import { describe, expect, it } from 'vitest';
import { CommandError } from '../../api/client';
import { projectListQuery, projectOpenFailureText, projectParam, statusCounters } from './projectsRules';

describe('projects page rules', () => {
  it.each([
    [['', '', ''], { limit: 200 }],
    [['融资', '', '融资机会'], { q: '融资', category: '融资机会', limit: 200 }],
    [['', 'won', ''], { status: 'won', limit: 200 }],
  ] as const)('query for %j', (input, expected) => {
    expect(projectListQuery(input[0], input[1], input[2])).toEqual(expected);
  });

  it('counts lead to lost; archived and unknown statuses only in the total', () => {
    const projects = ['lead', 'lead', 'won', 'archived', 'odd', 'lost'].map((status) => ({ status }));
    expect(statusCounters(projects).map((c) => [c.label, c.count])).toEqual([
      ['线索', 2],
      ['推进中', 0],
      ['暂停', 0],
      ['已赢单', 1],
      ['已失去', 1],
    ]);
  });

  it.each([
    ['?project=7', 7],
    ['?project=0', null],
    ['?project=-3', null],
    ['?project=abc', null],
    ['?project=', null],
    ['?project=2.5', null],
    ['', null],
    ['?other=1&project=12', 12],
  ])('address %s', (search, expected) => {
    expect(projectParam(search)).toBe(expected);
  });
});

describe('projectOpenFailureText', () => {
  const missing = new CommandError({ code: 'not_found', message: '项目不存在。', retryable: false });
  const offline = new CommandError({ code: 'workspace_unavailable', message: 'Workspace 未连接。', retryable: true });
  const internalMissing = new CommandError({ code: 'internal', message: '项目不存在。', retryable: false });
  const internalOther = new CommandError({ code: 'internal', message: '读取项目失败。', retryable: false });
  it.each([
    {
      name: 'an unknown id from the address',
      error: missing,
      fromAddress: true,
      text: '未找到该项目，或当前数据源中不存在。',
    },
    { name: 'an unknown id from a card', error: missing, fromAddress: false, text: '项目不存在。' },
    {
      name: 'an unknown id told as an internal failure, from the address',
      error: internalMissing,
      fromAddress: true,
      text: '未找到该项目，或当前数据源中不存在。',
    },
    {
      name: 'another internal failure, from the address',
      error: internalOther,
      fromAddress: true,
      text: '读取项目失败。',
    },
    { name: 'no workspace, from the address', error: offline, fromAddress: true, text: 'Workspace 未连接。' },
    {
      name: 'a failure without a text, from the address',
      error: null,
      fromAddress: true,
      text: '未找到该项目，或当前数据源中不存在。',
    },
    { name: 'a failure without a text, from a card', error: null, fromAddress: false, text: '项目详情加载失败。' },
  ])('$name', ({ error, fromAddress, text }) => expect(projectOpenFailureText(error, fromAddress)).toBe(text));
});
