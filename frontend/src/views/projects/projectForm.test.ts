import { describe, expect, it } from 'vitest';
import { restoreTimeZoneAfterAll } from '../../lib/testTimeZone';
import {
  buildProjectPayload,
  initialProjectForm,
  projectFormDirty,
  toggleId,
  withPersonInfluence,
  withPersonRole,
  type ProjectProfileMembers,
  type ProjectRecord,
} from './projectForm';

restoreTimeZoneAfterAll('Asia/Shanghai');

// The record's own fields, which an unchanged form sends back as they are.
const OWN_FIELDS = {
  name: 'A 轮融资',
  category: '融资机会',
  status: 'active',
  priority: 4,
  description: '背景',
  notes: null,
  start_at: '2025-03-01T01:00:00.000Z',
  expected_close_at: null,
};

const record = (over: Partial<ProjectRecord> = {}): ProjectRecord => ({
  id: 7,
  ...OWN_FIELDS,
  closed_at: null,
  tags: [
    { id: 11, name: '投资', color: '#3b82f6' },
    { id: 12, name: '重点', color: '#ef4444' },
  ],
  ...over,
});

const profile: ProjectProfileMembers = {
  people: [
    { person: { id: 1 }, role: '决策人', influence_level: 5, notes: '拍板' },
    { person: { id: 2 }, role: '执行人', influence_level: 2, notes: null },
    { person: { id: 1 }, role: '参与人', influence_level: 1, notes: null },
  ],
  organizations: [{ organization: { id: 30 }, role: '投资方', notes: '' }],
};

describe('ProjectForm record ↔ payload', () => {
  const cases: {
    name: string;
    build: () => ReturnType<typeof buildProjectPayload>;
    expected: unknown;
  }[] = [
    {
      name: 'a new project with only a name',
      build: () => buildProjectPayload({ ...initialProjectForm(null, null), name: '  新项目 ' }),
      expected: {
        ok: true,
        payload: {
          name: '新项目',
          category: '销售机会',
          status: 'lead',
          priority: 3,
          description: null,
          notes: null,
          start_at: null,
          expected_close_at: null,
          tag_ids: [],
          people: [],
          organizations: [],
        },
      },
    },
    {
      name: 'a blank name stops the save',
      build: () => buildProjectPayload({ ...initialProjectForm(null, null), name: '   ' }),
      expected: { ok: false, error: '项目名称不能为空。' },
    },
    {
      name: 'a stored project without category keeps none',
      build: () =>
        buildProjectPayload(initialProjectForm(record({ category: null }), null), record({ category: null })),
      expected: expect.objectContaining({ ok: true, payload: expect.objectContaining({ category: null }) }),
    },
    {
      name: 'two persons untouched: 参与人 and influence 3; an organization without role: 合作方',
      build: () =>
        buildProjectPayload({
          ...initialProjectForm(null, null),
          name: 'x',
          personIds: [4, 5, 4],
          organizationIds: [9],
        }),
      expected: expect.objectContaining({
        ok: true,
        payload: expect.objectContaining({
          people: [
            { person_id: 4, role: '参与人', influence_level: 3 },
            { person_id: 5, role: '参与人', influence_level: 3 },
          ],
          organizations: [{ organization_id: 9, role: '合作方' }],
        }),
      }),
    },
    {
      name: 'editing keeps members with their roles, influence, notes and the close date',
      build: () => {
        const r = record({ closed_at: '2025-06-01T00:00:00+00:00' });
        return buildProjectPayload(initialProjectForm(r, profile), r, profile);
      },
      expected: {
        ok: true,
        payload: {
          ...OWN_FIELDS,
          closed_at: '2025-06-01T00:00:00+00:00',
          tag_ids: [11, 12],
          people: [
            { person_id: 1, role: '决策人', influence_level: 5, notes: '拍板' },
            { person_id: 2, role: '执行人', influence_level: 2 },
          ],
          organizations: [{ organization_id: 30, role: '投资方', notes: '' }],
        },
      },
    },
    {
      name: 'clearing a date, the texts and a tag sends nulls and the rest of the tags',
      build: () => {
        const form = initialProjectForm(record(), null);
        return buildProjectPayload(
          { ...form, startAt: '', description: '  ', tagIds: toggleId(form.tagIds, 11) },
          record(),
        );
      },
      expected: expect.objectContaining({
        ok: true,
        payload: expect.objectContaining({ start_at: null, description: null, tag_ids: [12] }),
      }),
    },
    {
      name: 'a local date-time goes out as an absolute time',
      build: () =>
        buildProjectPayload({ ...initialProjectForm(null, null), name: 'x', expectedCloseAt: '2025-12-31T09:30' }),
      expected: expect.objectContaining({
        ok: true,
        payload: expect.objectContaining({ expected_close_at: '2025-12-31T01:30:00.000Z' }),
      }),
    },
  ];
  for (const c of cases) it(c.name, () => expect(c.build()).toEqual(c.expected));

  it('fills the form from the record and the profile', () => {
    const form = initialProjectForm(record(), profile);
    expect(form.startAt).toBe('2025-03-01T09:00');
    expect(form.personIds).toEqual([1, 2]);
    expect(form.personRoles[1]).toEqual({ role: '决策人', influence_level: 5 });
    expect(form.organizationRoles[30]).toEqual({ role: '投资方' });
    expect(form.tagIds).toEqual([11, 12]);
    expect(initialProjectForm(record({ category: '' }), null).category).toBe('');
    expect(initialProjectForm(record({ status: '' }), null).status).toBe('lead');
  });

  it('a role keeps the influence, an influence keeps the role', () => {
    expect(withPersonRole({}, 3, '决策人')[3]).toEqual({ role: '决策人', influence_level: 3 });
    expect(withPersonInfluence({}, 3, 5)[3]).toEqual({ role: '参与人', influence_level: 5 });
    expect(withPersonInfluence({ 3: { role: '影响人', influence_level: 1 } }, 3, 4)[3]).toEqual({
      role: '影响人',
      influence_level: 4,
    });
  });

  it('is dirty only after a change a save would send', () => {
    const initial = initialProjectForm(record(), profile);
    const cases: [string, typeof initial, boolean][] = [
      ['untouched', { ...initial }, false],
      ['name with blanks only around it', { ...initial, name: ' A 轮融资 ' }, false],
      ['renamed', { ...initial, name: 'B 轮' }, true],
      ['category cleared', { ...initial, category: '' }, true],
      ['tag order only', { ...initial, tagIds: [12, 11] }, false],
      ['a role', { ...initial, personRoles: withPersonRole(initial.personRoles, 2, '推荐人') }, true],
      ['a person added', { ...initial, personIds: [...initial.personIds, 9] }, true],
    ];
    for (const [name, form, dirty] of cases) expect(projectFormDirty(form, initial), name).toBe(dirty);
  });
});
