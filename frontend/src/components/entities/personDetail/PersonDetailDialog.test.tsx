import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { renderWithQueries } from '../../../api/testQueries';
import { PersonDetailDialog } from './PersonDetailDialog';
import { PersonProfileView } from './PersonProfileView';
import type { PersonProfile } from '../../../api/records';
import { personProfile, personRead } from '../../../api/recordFixtures';
import { installFakeBridge, removeFakeBridge } from '../../../api/testBridge';
import { useUiStore } from '../../../lib/uiStore';

afterEach(() => {
  cleanup();
  removeFakeBridge();
  window.history.replaceState(null, '', '/');
});

const profile: PersonProfile = personProfile(
  personRead(12, {
    entity_id: 'aaaaaaaa-0000-4000-8000-000000000000',
    name: '王五',
    importance: 3,
    phone: '138',
    notes: '',
  }),
  {
    relationships: [
      {
        id: 1,
        relation_type: '同事',
        strength: 4,
        direction: 'undirected',
        notes: null,
        other_person: { id: 2, name: '李四', title: null, organization: null },
      },
    ],
    recent_interactions: [
      { id: 1, title: '午饭', interaction_type: '饭局', occurred_at: 'not a time', summary: null, mood: '开心' },
      {
        id: 2,
        title: '电话',
        interaction_type: '电话',
        occurred_at: '2024-01-01T01:00:00Z',
        summary: null,
        mood: '开心',
      },
      {
        id: 3,
        title: '约',
        interaction_type: '微信',
        occurred_at: '2024-01-02T01:00:00Z',
        summary: null,
        mood: '怀旧',
      },
      { id: 4, title: 'x', interaction_type: '微信', occurred_at: null, summary: null, mood: null },
    ],
    stats: {
      relationship_count: 1,
      interaction_count: 4,
      pending_reminder_count: 0,
      archive_count: 0,
      project_count: 0,
      active_project_count: 0,
    },
  },
);

describe('PersonDetailDialog', () => {
  it('shows the score, the mood chips and the sections, and survives unreadable times', async () => {
    installFakeBridge(async () => ({ items: [], total: 0, limit: 50, offset: 0 }));
    renderWithQueries(
      <PersonDetailDialog
        profile={profile}
        open
        onClose={() => {}}
        onEdit={() => {}}
        onRefresh={() => {}}
        onOpenOrganization={() => {}}
        onOpenTag={() => {}}
      />,
    );
    expect(screen.getByRole('meter').getAttribute('aria-valuenow')).toBe('55');
    expect(screen.getByText('😊 开心')).toBeTruthy();
    expect(screen.getByText('💭 怀旧')).toBeTruthy();
    // The relationship type is the user's word: kept as written, apart from the line's words.
    const type = screen.getByText('同事');
    expect(type.getAttribute('translate')).toBe('no');
    expect(type.parentElement?.textContent).toBe('同事 · 强度 4');
    expect(screen.getByText('饭局 · not a time')).toBeTruthy();
    expect(screen.getByText('暂无待处理提醒。')).toBeTruthy();
    fireEvent.click(screen.getByText('更多信息'));
    expect(screen.getByText('暂无补充资料。')).toBeTruthy();
  });

  it('opens the interactions of the person with the filter event', async () => {
    installFakeBridge(async () => ({ items: [], total: 0, limit: 50, offset: 0 }));
    const onClose = vi.fn();
    const heard = vi.fn();
    window.addEventListener('kithward:interactions-filter', heard);
    renderWithQueries(
      <PersonDetailDialog
        profile={profile}
        open
        onClose={onClose}
        onEdit={() => {}}
        onRefresh={() => {}}
        onOpenOrganization={() => {}}
        onOpenTag={() => {}}
      />,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /^\d+\s*联系记录$/ }));
    });
    expect(onClose).toHaveBeenCalled();
    expect(window.location.pathname + window.location.search).toBe('/interactions?person=12');
    expect(useUiStore.getState().activeRoute).toBe('interactions');
    expect((heard.mock.calls[0][0] as CustomEvent).detail).toEqual({ personId: 12 });
    window.removeEventListener('kithward:interactions-filter', heard);
  });

  it('without handlers the counters are plain tiles', () => {
    installFakeBridge(async () => null);
    renderWithQueries(
      <PersonProfileView profile={profile} onOpenOrganization={() => {}} onOpenTag={() => {}} onRefresh={() => {}} />,
    );
    expect(screen.queryByRole('button', { name: /^\d+\s*关系$/ })).toBeNull();
    expect(screen.queryByRole('button', { name: /^\d+\s*联系记录$/ })).toBeNull();
  });
});
