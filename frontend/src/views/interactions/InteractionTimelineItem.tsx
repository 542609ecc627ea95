// One contact of the timeline: its date on the left, what happened, with whom and what
// comes next; edit, follow-up and delete show while the pointer is over it.
import { memo } from 'react';
import { BellPlus, Pencil, Trash2 } from 'lucide-react';
import type { Interaction } from '../../api/records';
import { MOOD_TAGS } from '../../components/entities/activityForms';
import { RecordText, recordText } from '../../components/ui/RecordText';
import { localeDateTime } from '../../lib/dateFormat';
import { formatMonthDay } from './timeline';

export interface InteractionTimelineItemProps {
  item: Interaction;
  locale: string;
  onEdit: (item: Interaction) => void;
  onFollowUp: (item: Interaction) => void;
  onDelete: (item: Interaction) => void;
}

function followUpText(text: string, locale: string): string {
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return text;
  return localeDateTime(moment, locale, { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

export const InteractionTimelineItem = memo(function InteractionTimelineItem({
  item,
  locale,
  onEdit,
  onFollowUp,
  onDelete,
}: InteractionTimelineItemProps) {
  const mood = item.mood ? MOOD_TAGS.find((tag) => tag.value === item.mood) : undefined;
  const body = recordText(item.summary || item.details, '暂无摘要');
  return (
    <article className="interaction-timeline-item group flex gap-3" data-interaction-id={item.id}>
      <div className="flex w-12 shrink-0 flex-col items-center">
        <span className="text-xs font-semibold tabular-nums text-ink-500">
          {formatMonthDay(item.occurred_at, locale)}
        </span>
        <span className="mt-1 w-px flex-1 bg-paper-200" aria-hidden />
      </div>
      <div className="mb-3 min-w-0 flex-1 rounded-2xl border border-paper-200 bg-white/80 p-3.5 shadow-soft transition group-hover:border-paper-300">
        <div className="flex items-start gap-2">
          <RecordText
            as="h3"
            className="min-w-0 flex-1 truncate text-sm font-semibold text-ink-950"
            value={item.title}
          />
          <span className="shrink-0 rounded-md bg-paper-100 px-1.5 py-0.5 text-[11px] font-medium text-ink-700">
            {item.interaction_type}
          </span>
          {mood ? (
            <span className="interaction-mood shrink-0 rounded-md bg-paper-100 px-1.5 py-0.5 text-[11px] font-medium text-ink-700">
              <span aria-hidden>{mood.emoji}</span> {mood.label}
            </span>
          ) : null}
          <div className="-my-1 flex shrink-0 gap-1 opacity-0 transition group-focus-within:opacity-100 group-hover:opacity-100">
            {[
              { label: '编辑', icon: Pencil, run: onEdit },
              { label: '后续提醒', icon: BellPlus, run: onFollowUp },
              { label: '删除', icon: Trash2, run: onDelete },
            ].map(({ label, icon: Icon, run }) => (
              <button
                key={label}
                type="button"
                title={label}
                aria-label={label}
                className={`flex h-7 w-7 items-center justify-center rounded-lg border border-paper-200 bg-white text-ink-500 shadow-soft ${label === '删除' ? 'hover:text-rose-600' : 'hover:text-ink-950'}`}
                onClick={() => run(item)}
              >
                <Icon className="h-3.5 w-3.5" aria-hidden />
              </button>
            ))}
          </div>
        </div>
        <p className="mt-1.5 line-clamp-3 whitespace-pre-line text-sm text-ink-700">{body}</p>
        {item.next_action ? (
          <p className="mt-2 rounded-lg bg-moss-50 px-2.5 py-1.5 text-xs text-moss-800">
            <span className="font-semibold">下次：</span>
            <span translate="no">{item.next_action}</span>
          </p>
        ) : null}
        {item.persons.length + item.organizations.length > 0 || item.next_follow_up_at ? (
          <div className="mt-2 flex flex-wrap gap-1.5 text-[11px]">
            {(
              [
                ['p', item.persons, 'bg-blue-50 text-blue-700'],
                ['o', item.organizations, 'bg-paper-100 text-ink-700'],
              ] as const
            ).flatMap(([prefix, records, tone]) =>
              records.map((record, index) => (
                <span
                  key={`${prefix}-${record.id}-${index}`}
                  className={`rounded-full px-2 py-0.5 font-medium ${tone}`}
                  translate="no"
                >
                  {record.name}
                </span>
              )),
            )}
            {item.next_follow_up_at ? (
              <span className="rounded-full bg-amber-50 px-2 py-0.5 font-medium text-amber-700">
                📅 {followUpText(item.next_follow_up_at, locale)}
              </span>
            ) : null}
          </div>
        ) : null}
      </div>
    </article>
  );
});
