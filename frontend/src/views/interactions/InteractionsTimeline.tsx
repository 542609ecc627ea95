// The log's timeline: the loaded pages' rows under sticky day headings, and "加载更多".
import { memo, useMemo } from 'react';
import { MessageSquarePlus } from 'lucide-react';
import type { Interaction } from '../../api/records';
import { EmptyState } from '../../components/ui/EmptyState';
import { InteractionTimelineItem } from './InteractionTimelineItem';
import { formatDayHeading, timelineRows } from './timeline';
import type { InteractionsPageState } from './useInteractionsPage';

// Rows off screen are laid out and painted only when they come near: a timeline grown to
// thousands of contacts by "加载更多" costs what is on screen.
const HEADING_STYLE = { background: 'var(--color-background)' } as const;
const ROW_STYLE = { contentVisibility: 'auto', containIntrinsicSize: 'auto 132px' } as const;

interface TimelinePageRowsProps {
  items: readonly Interaction[];
  previousDay: string | undefined;
  firstIndex: number;
  locale: string;
  onEdit: (item: Interaction) => void;
  onFollowUp: (item: Interaction) => void;
  onDelete: (item: Interaction) => void;
}

// The rows of one loaded page, so that "加载更多" draws the new page alone and a change
// elsewhere on the page (a load starting, a dialog opening) draws none. The rows stay
// siblings of the other pages' rows (a fragment, no box of their own): a date heading
// sticks while any row of its day is on screen, whichever page that row came with.
const TimelinePageRows = memo(function TimelinePageRows({
  items,
  previousDay,
  firstIndex,
  locale,
  onEdit,
  onFollowUp,
  onDelete,
}: TimelinePageRowsProps) {
  const rows = useMemo(() => timelineRows(items, previousDay, firstIndex), [items, previousDay, firstIndex]);
  return (
    <>
      {rows.map((row) =>
        row.kind === 'heading' ? (
          <h3
            key={row.key}
            className="interactions-day-heading sticky top-0 z-10 -mx-1 mb-2 px-1 py-1.5 text-xs font-semibold text-ink-500"
            style={HEADING_STYLE}
          >
            {formatDayHeading(row.day, locale, '未设置')}
          </h3>
        ) : (
          <div key={row.key} className="interactions-timeline-row" style={ROW_STYLE}>
            <InteractionTimelineItem
              item={row.item}
              locale={locale}
              onEdit={onEdit}
              onFollowUp={onFollowUp}
              onDelete={onDelete}
            />
          </div>
        ),
      )}
    </>
  );
});

export function InteractionsTimeline({ page }: { page: InteractionsPageState }) {
  const { timeline, locale, hasMore, onEdit, setFollowUpFor, onDelete, openNewInteraction, loadMore } = page;
  const items = page.items ?? [];
  const loading = page.list.loading;
  return (
    <section aria-label="联系时间线" className="min-w-0">
      <h2 className="mb-3 text-sm font-bold text-ink-950">联系时间线</h2>
      {items.length === 0 ? (
        <EmptyState
          icon={MessageSquarePlus}
          title="还没有联系记录"
          action={{ label: '记录联系', onClick: openNewInteraction }}
        />
      ) : (
        <div className="interactions-timeline">
          {timeline.map((part) => (
            <TimelinePageRows
              key={part.firstIndex}
              items={part.items}
              previousDay={part.previousDay}
              firstIndex={part.firstIndex}
              locale={locale}
              onEdit={onEdit}
              onFollowUp={setFollowUpFor}
              onDelete={onDelete}
            />
          ))}
          <div className="mt-2 flex justify-center">
            {hasMore ? (
              <button type="button" className="app-button-secondary" disabled={loading} onClick={loadMore}>
                {loading ? '加载中…' : '加载更多'}
              </button>
            ) : (
              <p className="text-xs text-ink-400">已显示全部往来记录</p>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
