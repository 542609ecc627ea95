// "人际洞察": the persons to follow up first, beside the deck.
import { memo, useMemo } from 'react';
import { BellRing, MessageSquarePlus } from 'lucide-react';
import type { PersonListItem, Reminder } from '../../api/records';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import { followUpRows } from './activity';

export interface FollowUpInsightProps {
  people: readonly PersonListItem[];
  reminders: readonly Reminder[];
  onOpenPerson: (personId: number) => void;
  onRecord: (personId: number) => void;
  onShowAll: () => void;
  onShowReminders: () => void;
}

export const FollowUpInsight = memo(function FollowUpInsight({
  people,
  reminders,
  onOpenPerson,
  onRecord,
  onShowAll,
  onShowReminders,
}: FollowUpInsightProps) {
  const rows = useMemo(() => followUpRows(people, reminders, new Date()), [people, reminders]);
  return (
    <section className="today-follow-up grid min-w-0 grid-cols-[minmax(0,1fr)] gap-2.5" aria-label="人际洞察">
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-bold text-ink-950">人际洞察</h2>
        {rows.length > 0 ? (
          <button type="button" className="text-xs font-semibold text-moss-600 hover:text-moss-700" onClick={onShowAll}>
            查看全部
          </button>
        ) : null}
      </div>
      {rows.length === 0 ? (
        <div className="today-insight-card">
          <p className="today-insight-title">目前没有需要优先跟进的人</p>
          <p className="today-insight-copy mt-1">近期联系节奏正常。</p>
        </div>
      ) : (
        <ul className="stale-contact-list grid-cols-[minmax(0,1fr)]">
          {rows.map(({ person, days, reminderCount }) => (
            <li key={person.id} className="stale-contact">
              <button
                type="button"
                className="flex min-w-0 flex-1 items-center gap-2 text-left"
                onClick={() => onOpenPerson(person.id)}
              >
                <span className="sr-only">打开人物档案</span>
                <PersonAvatar name={person.name} avatar={person.avatar} size="sm" />
                <span className="min-w-0">
                  <span className="stale-contact-name block" translate="no">
                    {person.name}
                  </span>
                  <span className="stale-contact-days block">
                    {days === null ? '暂无联系记录' : `${days} 天未联系`}
                    {reminderCount > 0 ? ` · ${reminderCount} 条待处理提醒` : ''}
                  </span>
                </span>
              </button>
              <button
                type="button"
                className="today-insight-record shrink-0"
                aria-label={`记录与${person.name}的联系`}
                title="记录联系"
                onClick={() => onRecord(person.id)}
              >
                <MessageSquarePlus className="h-4 w-4" aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
      {reminders.length > 0 ? (
        <button
          type="button"
          className="today-insight-reminders text-left text-amber-700"
          title="查看提醒"
          onClick={onShowReminders}
        >
          <BellRing className="h-4 w-4 shrink-0" aria-hidden />
          {`${reminders.length} 条待处理提醒`}
        </button>
      ) : null}
    </section>
  );
});
