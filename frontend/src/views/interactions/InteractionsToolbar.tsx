// The log's head: its actions, its four counters and its filters (text, person, type and
// the day the address or the heat map chose).
import { BellPlus, MessageSquarePlus, X, type LucideIcon } from 'lucide-react';
import { INTERACTION_TYPES } from '../../components/entities/activityForms';
import { PageHeader } from '../../components/ui/PageHeader';
import { SearchInput } from '../../components/ui/SearchInput';
import { formatDayHeading } from './timeline';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { FilterControls } from '../../components/ui/FilterControls';
import type { InteractionsPageState } from './useInteractionsPage';

export interface Counter {
  label: string;
  value: number;
  icon: LucideIcon;
  alert: boolean;
}

export function InteractionsToolbar({ page }: { page: InteractionsPageState }) {
  const {
    counters,
    q,
    personFilter,
    typeFilter,
    dateFilter,
    locale,
    changeQ,
    changePerson,
    changeType,
    clearDate,
    openNewReminder,
    openNewInteraction,
  } = page;
  const people = page.people.data?.items ?? [];
  return (
    <>
      <PageHeader
        title="往来"
        actions={
          <ActionButtons
            className="app-button-secondary"
            decorativeIcons
            actions={[
              { label: '新增提醒', icon: BellPlus, onClick: openNewReminder },
              {
                label: '新增联系',
                icon: MessageSquarePlus,
                onClick: openNewInteraction,
                className: 'app-button-primary',
              },
            ]}
          />
        }
      />

      <section className="grid grid-cols-2 gap-3 lg:grid-cols-4" aria-label="往来统计">
        {counters.map(({ label, value, icon: Icon, alert }) => (
          <div key={label} className="app-panel flex items-center gap-3 p-4" data-counter={label}>
            <span
              className={`flex h-9 w-9 items-center justify-center rounded-xl ${alert ? 'bg-rose-50 text-rose-600' : 'bg-moss-50 text-moss-600'}`}
            >
              <Icon className="h-4 w-4" aria-hidden />
            </span>
            <span>
              <span className={`block text-xl font-bold tabular-nums ${alert ? 'text-rose-600' : 'text-ink-950'}`}>
                {value}
              </span>
              <span className="block text-xs text-ink-500">{label}</span>
            </span>
          </div>
        ))}
      </section>

      <section className="flex flex-col gap-2 md:flex-row md:items-center" aria-label="筛选">
        <div className="min-w-0 flex-1">
          <SearchInput value={q} onChange={changeQ} placeholder="搜索联系人、聊了什么或下次想做什么" />
        </div>
        <FilterControls
          className="app-input md:w-44"
          filters={[
            {
              kind: 'records',
              label: '人物',
              empty: '全部人物',
              records: people,
              value: personFilter,
              onChange: changePerson,
            },
            {
              kind: 'options',
              label: '类型',
              className: 'app-input md:w-36',
              empty: '全部类型',
              options: INTERACTION_TYPES,
              value: typeFilter,
              onChange: changeType,
            },
          ]}
        />
        {dateFilter !== '' ? (
          <span className="interactions-date-filter inline-flex h-10 shrink-0 items-center gap-1.5 rounded-xl border border-moss-200 bg-moss-50 pl-3 pr-1.5 text-sm font-medium text-moss-700">
            {formatDayHeading(dateFilter, locale, dateFilter)}
            <button
              type="button"
              className="flex h-6 w-6 items-center justify-center rounded-full hover:bg-moss-100"
              aria-label="清除日期筛选"
              title="清除日期筛选"
              onClick={clearDate}
            >
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          </span>
        ) : null}
      </section>
    </>
  );
}
