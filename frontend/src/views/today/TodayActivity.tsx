// "今日动态": today's and overdue reminders, important dates and recent contacts, two of
// each at a time, each with its next step in place.
import { memo, useState, type ReactNode } from 'react';
import { AlarmClock, BellPlus, Check, CircleSlash, Eye, FileText, UserRound } from 'lucide-react';
import type { Interaction, Reminder, TodayOverview } from '../../api/records';
import { useUiLocale } from '../../i18n';
import { recordText } from '../../components/ui/RecordText';
import {
  ACTIVITY_ENTRIES_SHOWN,
  activityCounts,
  formatShortTime,
  initialActivityTab,
  type ActivityTab,
} from './activity';

export interface TodayActivityProps {
  overview: TodayOverview;
  onComplete: (reminder: Reminder) => void;
  onSnooze: (reminder: Reminder, days: 1 | 3) => void;
  onIgnore: (reminder: Reminder) => void;
  onOpenPerson: (personId: number | null | undefined) => void;
  onEditInteraction: (interaction: Interaction) => void;
  onFollowUp: (interaction: Interaction) => void;
}

const TABS: { key: ActivityTab; label: string }[] = [
  { key: 'today', label: '今日提醒' },
  { key: 'overdue', label: '逾期提醒' },
  { key: 'dates', label: '智能日期' },
  { key: 'recent', label: '最近联系' },
];
const EMPTY: Record<ActivityTab, string> = {
  today: '今天暂无提醒',
  overdue: '暂无逾期提醒',
  dates: '暂无近期重要日期',
  recent: '暂无联系记录',
};

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="today-icon-button flex h-7 w-7 shrink-0 items-center justify-center rounded-lg text-ink-500 hover:bg-paper-100 hover:text-ink-950"
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// An entry's marker, its title (the user's words) and the line under it.
function EntryText({ marker, title, detail }: { marker: string; title: ReactNode; detail: ReactNode }) {
  return (
    <>
      <span className={marker} aria-hidden />
      <span className="min-w-0 flex-1">
        <span className="block truncate font-semibold text-ink-950" translate="no">
          {title}
        </span>
        <span className="block truncate text-[11px] text-ink-500">{detail}</span>
      </span>
    </>
  );
}

export const TodayActivity = memo(function TodayActivity(props: TodayActivityProps) {
  const { overview } = props;
  const counts = activityCounts(overview);
  // Chosen once, when the section first shows; the panel starts collapsed.
  const [tab, setTab] = useState<ActivityTab>(() => initialActivityTab(counts));
  const [open, setOpen] = useState(false);
  const locale = useUiLocale();
  const time = (text: string | null | undefined) => formatShortTime(text, locale, '时间未设置');

  const reminderEntry = (reminder: Reminder, danger: boolean) => (
    <li key={reminder.id} className="today-activity-item" data-reminder-id={reminder.id}>
      <EntryText
        marker={`today-activity-marker ${danger ? 'is-danger' : ''}`}
        title={reminder.title}
        detail={
          <>
            {recordText(reminder.person?.name, '未关联人物')} · {time(reminder.due_at)}
          </>
        }
      />
      {danger ? (
        <>
          <IconButton label="延期" onClick={() => props.onSnooze(reminder, 3)}>
            <AlarmClock className="h-3.5 w-3.5" />
          </IconButton>
          <IconButton label="忽略" onClick={() => props.onIgnore(reminder)}>
            <CircleSlash className="h-3.5 w-3.5" />
          </IconButton>
        </>
      ) : (
        <>
          <IconButton label="完成" onClick={() => props.onComplete(reminder)}>
            <Check className="h-3.5 w-3.5" />
          </IconButton>
          <IconButton label="延期" onClick={() => props.onSnooze(reminder, 1)}>
            <AlarmClock className="h-3.5 w-3.5" />
          </IconButton>
        </>
      )}
      <IconButton label="查看这个人" onClick={() => props.onOpenPerson(reminder.person_id)}>
        <UserRound className="h-3.5 w-3.5" />
      </IconButton>
    </li>
  );

  const panels: Record<ActivityTab, () => ReactNode[]> = {
    today: () =>
      overview.today_reminders.slice(0, ACTIVITY_ENTRIES_SHOWN).map((reminder) => reminderEntry(reminder, false)),
    overdue: () =>
      overview.overdue_reminders.slice(0, ACTIVITY_ENTRIES_SHOWN).map((reminder) => reminderEntry(reminder, true)),
    dates: () =>
      overview.important_dates.slice(0, ACTIVITY_ENTRIES_SHOWN).map((date) => (
        <li key={`${date.person_id}-${date.date_type}`}>
          <button
            type="button"
            className="today-activity-item w-full text-left hover:bg-paper-50"
            onClick={() => props.onOpenPerson(date.person_id)}
          >
            <EntryText
              marker="today-activity-marker is-warning"
              title={date.person_name}
              detail={
                <>
                  {date.date_type} · {date.date} · {date.days_left === 0 ? '今天' : `${date.days_left} 天后`}
                </>
              }
            />
          </button>
        </li>
      )),
    recent: () =>
      overview.recent_interactions.slice(0, ACTIVITY_ENTRIES_SHOWN).map((interaction) => (
        <li key={interaction.id} className="today-activity-item">
          <EntryText
            marker="today-activity-marker"
            title={interaction.title}
            detail={
              <>
                {interaction.interaction_type} · {time(interaction.occurred_at)}
              </>
            }
          />
          <IconButton label="查看详情" onClick={() => props.onEditInteraction(interaction)}>
            <FileText className="h-3.5 w-3.5" />
          </IconButton>
          <IconButton label="创建后续提醒" onClick={() => props.onFollowUp(interaction)}>
            <BellPlus className="h-3.5 w-3.5" />
          </IconButton>
          <IconButton label="查看这个人" onClick={() => props.onOpenPerson(interaction.persons[0]?.id)}>
            <Eye className="h-3.5 w-3.5" />
          </IconButton>
        </li>
      )),
  };
  const entries = open ? panels[tab]() : [];

  return (
    <section id="today-reminders" className="today-activity" aria-label="今日动态">
      <div className="today-activity-tabs" role="tablist">
        {TABS.map(({ key, label }) => (
          <button
            key={key}
            type="button"
            role="tab"
            className="today-activity-tab inline-flex items-center justify-center gap-1.5"
            aria-selected={tab === key}
            aria-expanded={tab === key ? open : undefined}
            onClick={() => {
              if (tab === key) setOpen((value) => !value);
              else {
                setTab(key);
                setOpen(true);
              }
            }}
          >
            {label}
            <span className="today-activity-count">{counts[key]}</span>
          </button>
        ))}
      </div>
      {open ? (
        <div role="tabpanel" className="py-1">
          {entries.length > 0 ? <ul>{entries}</ul> : <p className="px-3 py-3 text-xs text-ink-500">{EMPTY[tab]}</p>}
        </div>
      ) : null}
    </section>
  );
});
