// The pieces the organization, tag and project drawers share: the frame (side drawer or
// embedded section), sections with their empty texts, chips, counters, and the rows of
// contacts and reminders with the reminder actions.
import { Fragment, type CSSProperties, type ReactNode } from 'react';
import { completeReminder, ignoreReminder, snoozeReminder } from '../../api';
import type {
  Interaction,
  OrganizationProfileStats,
  ProjectProfileStats,
  Reminder,
  TagProfileStats,
} from '../../api/records.generated';
import type { QueryKey } from '@tanstack/react-query';
import { personProfileQuery, projectProfileQuery } from '../../api/queries';
import { PersonDetailDialog } from './personDetail/PersonDetailDialog';
import { toIsoOrNull, tomorrowAtNine } from '../ui/dates';
import { tagTint } from '../../lib/tagColor';
import { reminderStatusLabel } from './activityForms';
import { formatDateTime } from './drawerFormat';
import { EmbeddedDrawerSection, SideDrawer } from '../ui/SideDrawer';
import { PersonAvatar } from './PersonAvatar';
import { joinParts, RecordText, recordNames, recordText } from '../ui/RecordText';
import { useOpenedQuery, type RecordQuery } from '../../lib/useOpenedQuery';

export function DrawerFrame({
  embedded,
  open,
  title,
  description,
  onClose,
  widthClassName = 'max-w-[760px]',
  children,
}: {
  embedded: boolean;
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  widthClassName?: string;
  children: ReactNode;
}) {
  if (embedded) {
    return (
      <EmbeddedDrawerSection open={open} title={title} description={description} onClose={onClose}>
        {children}
      </EmbeddedDrawerSection>
    );
  }
  return (
    <SideDrawer open={open} title={title} description={description} onClose={onClose} widthClassName={widthClassName}>
      {children}
    </SideDrawer>
  );
}

export function DrawerSection({
  title,
  empty,
  count,
  action,
  className = '',
  children,
}: {
  title: string;
  empty: string;
  count: number;
  action?: ReactNode;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section className={`drawer-section space-y-3 ${className}`}>
      <div className="flex items-center justify-between gap-3">
        <h3 className="text-sm font-semibold text-ink-800">{title}</h3>
        {action}
      </div>
      {count === 0 ? (
        <p className="rounded-xl border border-dashed border-paper-300 px-4 py-4 text-sm text-ink-500">{empty}</p>
      ) : (
        children
      )}
    </section>
  );
}

// A section that lists records, one card each: the section's title, its empty text, the
// records and how one is shown.
export function DrawerList<T extends { id: number }>({
  title,
  empty,
  items,
  children,
}: {
  title: string;
  empty: string;
  items: readonly T[];
  children: (item: T) => ReactNode;
}) {
  return (
    <DrawerSection title={title} empty={empty} count={items.length}>
      <div className="space-y-2">
        {items.map((item) => (
          <Fragment key={item.id}>{children(item)}</Fragment>
        ))}
      </div>
    </DrawerSection>
  );
}

// A card of a linked record: its name, its fact lines, and the actions on it, each a
// label with what it does.
export function LinkedCard({
  name,
  children,
  actions,
}: {
  name?: string | null;
  children: ReactNode;
  actions: [string, () => void][];
}) {
  return (
    <DrawerCard>
      <p className="font-medium text-ink-950" translate="no">
        {name}
      </p>
      {children}
      <div className="mt-3 flex flex-wrap gap-2">
        {actions.map(([label, onClick]) => (
          <SmallButton key={label} onClick={onClick}>
            {label}
          </SmallButton>
        ))}
      </div>
    </DrawerCard>
  );
}

export function DrawerCard({ children, className = '' }: { children: ReactNode; className?: string }) {
  return <div className={`rounded-2xl border border-paper-200 bg-white p-4 shadow-soft ${className}`}>{children}</div>;
}

export function Chip({
  children,
  className = 'border-paper-200 bg-paper-100 text-ink-600',
  style,
}: {
  children: ReactNode;
  className?: string;
  style?: CSSProperties;
}) {
  return (
    <span
      className={`inline-flex max-w-full items-center truncate rounded-full border px-2.5 py-0.5 text-xs font-medium ${className}`}
      style={style}
    >
      {children}
    </span>
  );
}

// A chip naming a tag, in a wash of the tag's colour with a text shade worked out from that
// colour so that it reads in both themes (any colour a user picks); a tag without a hex
// colour gets the plain chip.
export function TagChip({ color, children }: { color: string | null | undefined; children: ReactNode }) {
  const style = tagTint(color, '16', '30');
  return (
    <Chip className={style ? 'tag-tint' : undefined} style={style}>
      {children}
    </Chip>
  );
}

// A drawer's four counters, each a label and the profile's figure it shows, in a box of
// their own that sets their distance from above.
export type CounterRow = readonly [label: string, key: keyof DrawerStats];

export function Counters({
  stats,
  items,
  className,
}: {
  stats: DrawerStats | null | undefined;
  items: readonly CounterRow[];
  className: string;
}) {
  return (
    <div className={className}>
      <div className="grid grid-cols-4 gap-2">
        {items.map(([label, key]) => {
          const value = stats?.[key];
          return (
            <div
              key={label}
              className="drawer-counter rounded-xl border border-paper-200 bg-paper-50 px-3 py-2 text-center"
            >
              <p className="min-h-[1.75rem] text-lg font-semibold text-ink-950">
                {typeof value === 'number' ? value : ''}
              </p>
              <p className="text-xs text-ink-500">{label}</p>
            </div>
          );
        })}
      </div>
    </div>
  );
}

// The head of a drawer's first card: the record's name, its chips and the edit button.
export function DrawerHead({ name, chips, onEdit }: { name: ReactNode; chips: ReactNode; onEdit: () => void }) {
  return (
    <div className="flex items-start justify-between gap-3">
      <div className="min-w-0 space-y-2">
        <p className="text-lg font-semibold text-ink-950" translate="no">
          {name}
        </p>
        <div className="flex flex-wrap gap-1.5">{chips}</div>
      </div>
      <button type="button" className="app-button-secondary shrink-0" onClick={onEdit}>
        编辑
      </button>
    </div>
  );
}

export function SmallButton({
  children,
  onClick,
  danger = false,
  disabled = false,
}: {
  children: ReactNode;
  onClick: () => void;
  danger?: boolean;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex items-center gap-1 rounded-lg border px-2.5 py-1 text-xs font-medium transition disabled:opacity-50 ${
        danger
          ? 'border-rose-200 bg-white text-rose-700 hover:bg-rose-50'
          : 'border-paper-200 bg-white text-ink-700 hover:bg-paper-100'
      }`}
    >
      {children}
    </button>
  );
}

// One of a drawer's actions: the first is the primary one; `className` adds to the
// button's look (a deletion's colour).
export interface DrawerAction {
  label: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
}

export function ActionRow({ actions }: { actions: readonly DrawerAction[] }) {
  return (
    <div className="drawer-actions flex flex-wrap gap-2">
      {actions.map(({ label, onClick, disabled, className }, index) => (
        <button
          key={index}
          type="button"
          className={`${index === 0 ? 'app-button-primary' : 'app-button-secondary'}${className ? ` ${className}` : ''}`}
          disabled={disabled}
          onClick={onClick}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

// The counters of the drawers' profiles (an organization's, a matter's, a tag's); each
// profile carries the ones its drawer shows.
export type DrawerStats = Partial<OrganizationProfileStats & ProjectProfileStats & TagProfileStats>;

// The contacts and reminders the drawers' profiles list, with the keys the rows show.
export type DrawerInteraction = Pick<
  Interaction,
  | 'id'
  | 'title'
  | 'occurred_at'
  | 'interaction_type'
  | 'persons'
  | 'organizations'
  | 'summary'
  | 'next_action'
  | 'next_follow_up_at'
>;

export type DrawerReminder = Pick<
  Reminder,
  'id' | 'title' | 'reminder_type' | 'due_at' | 'status' | 'person' | 'organization' | 'project' | 'notes'
>;

export function ReminderRow({
  reminder,
  context,
  onAction,
}: {
  reminder: DrawerReminder;
  context: ReactNode;
  onAction: (action: ReminderAction, reminder: DrawerReminder) => void;
}) {
  return (
    <DrawerCard className="drawer-reminder">
      <p className="font-medium text-ink-950" translate="no">
        {reminder.title}
      </p>
      <p className="mt-1 text-xs text-ink-500">
        {joinParts([
          reminder.reminder_type ?? '',
          formatDateTime(reminder.due_at),
          reminderStatusLabel(reminder.status),
        ])}
      </p>
      <p className="mt-1 text-xs text-ink-500">{context}</p>
      {reminder.notes ? (
        <p className="mt-2 whitespace-pre-wrap text-sm text-ink-600" translate="no">
          {reminder.notes}
        </p>
      ) : null}
      <div className="mt-3 flex flex-wrap gap-2">
        <SmallButton onClick={() => onAction('complete', reminder)}>完成</SmallButton>
        <SmallButton onClick={() => onAction('snooze', reminder)}>延期</SmallButton>
        <SmallButton onClick={() => onAction('ignore', reminder)}>忽略</SmallButton>
      </div>
    </DrawerCard>
  );
}

// A drawer's pending reminders, each named with its person and with the record of `other`
// (the drawer's own record is the one they all share), and with the three actions.
export function ReminderList({
  title,
  reminders,
  other,
  onAction,
}: {
  title: string;
  reminders: readonly DrawerReminder[];
  other: 'organization' | 'project';
  onAction: (action: ReminderAction, reminder: DrawerReminder) => void;
}) {
  return (
    <DrawerList title={title} empty="暂无待处理提醒。" items={reminders}>
      {(reminder) => (
        <ReminderRow
          reminder={reminder}
          context={joinParts([recordText(reminder.person?.name, '未关联人物'), recordText(reminder[other]?.name)])}
          onAction={onAction}
        />
      )}
    </DrawerList>
  );
}

export type ReminderAction = 'complete' | 'snooze' | 'ignore';

// Sends one reminder action; resolves with the message to show, or null when nothing
// was sent (a snooze with no time to move to).
export async function actOnReminder(
  action: ReminderAction,
  reminder: DrawerReminder,
  keepOwnDueAt: boolean,
): Promise<string | null> {
  if (action === 'complete') {
    await completeReminder(reminder.id);
    return '已完成提醒';
  }
  if (action === 'ignore') {
    await ignoreReminder(reminder.id);
    return '已忽略提醒';
  }
  const due = toIsoOrNull(tomorrowAtNine()) ?? (keepOwnDueAt ? (reminder.due_at ?? null) : null);
  if (!due) return null;
  await snoozeReminder(reminder.id, due);
  return '已延期到明天';
}

export function InteractionRow({
  interaction,
  withOrganizations,
  footer,
}: {
  interaction: DrawerInteraction;
  withOrganizations: boolean;
  footer?: ReactNode;
}) {
  const parts: ReactNode[] = [interaction.interaction_type ?? '', recordNames(interaction.persons, '未关联人物')];
  if (withOrganizations) parts.push(recordNames(interaction.organizations, '未关联组织'));
  return (
    <DrawerCard className="drawer-interaction">
      <div className="flex items-start justify-between gap-3">
        <RecordText as="p" className="min-w-0 truncate font-medium text-ink-950" value={interaction.title} />
        <span className="shrink-0 text-xs text-ink-500">{formatDateTime(interaction.occurred_at)}</span>
      </div>
      <p className="mt-1 text-xs text-ink-500">{joinParts(parts)}</p>
      <p className="mt-2 text-sm text-ink-600">{recordText(interaction.summary, '暂无摘要。')}</p>
      {footer}
    </DrawerCard>
  );
}

// A record opened from a drawer, shown above it once its profile has loaded; a failed load,
// on opening or on a refresh, is the host's to report.
function useNestedRecord<T, K extends QueryKey>(queryFor: RecordQuery<T, K>, onFailure: () => void) {
  const opened = useOpenedQuery(queryFor);
  const attempt = (load: () => Promise<void>) => load().catch(onFailure);
  return {
    opened,
    open: (id: number) => attempt(() => opened.show(id)),
    reload: () => attempt(() => opened.reload()),
  };
}

// A person opened from a drawer ("打开人物档案"): the profile is loaded first and shown in
// the person detail dialog above the drawer.
export function useNestedPerson(onFailure: () => void) {
  const { opened, open, reload } = useNestedRecord(personProfileQuery, onFailure);
  const person = opened.data ? { profile: opened.data, open: opened.open } : null;
  return { person, openPerson: open, reloadPerson: reload, closePerson: opened.close };
}

export function NestedPersonDetail({
  nested,
  onEdit,
  onRefresh,
}: {
  nested: ReturnType<typeof useNestedPerson>;
  onEdit: () => void;
  onRefresh?: () => void;
}) {
  if (!nested.person) return null;
  return (
    <PersonDetailDialog
      profile={nested.person.profile}
      open={nested.person.open}
      onClose={nested.closePerson}
      onEdit={onEdit}
      onRefresh={async () => {
        await nested.reloadPerson();
        onRefresh?.();
      }}
      onOpenOrganization={nested.closePerson}
      onOpenTag={nested.closePerson}
    />
  );
}

// "正在加载…" while nothing is shown yet, and the load failure in a rose box.
export function DrawerLoadState({
  loading,
  failed,
  loadingText,
  failedText,
}: {
  loading: boolean;
  failed: boolean;
  loadingText: string;
  failedText: string;
}) {
  return (
    <>
      {loading ? <p className="text-sm text-ink-500">{loadingText}</p> : null}
      {failed ? (
        <p className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">{failedText}</p>
      ) : null}
    </>
  );
}

// A person card of a drawer's list: avatar, name, the drawer's own fact lines, and the
// actions "打开人物档案", "记录联系" and "添加提醒".
export function PersonEntry({
  name,
  avatar,
  children,
  onOpen,
  onInteraction,
  onReminder,
}: {
  name?: string | null;
  avatar?: string | null;
  children: ReactNode;
  onOpen: () => void;
  onInteraction: () => void;
  onReminder: () => void;
}) {
  return (
    <DrawerCard>
      <div className="flex items-start gap-3">
        <PersonAvatar name={name} avatar={avatar} size="sm" />
        <div className="min-w-0 flex-1">
          <p className="font-medium text-ink-950" translate="no">
            {name}
          </p>
          {children}
        </div>
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        <SmallButton onClick={onOpen}>打开人物档案</SmallButton>
        <SmallButton onClick={onInteraction}>记录联系</SmallButton>
        <SmallButton onClick={onReminder}>添加提醒</SmallButton>
      </div>
    </DrawerCard>
  );
}

// A matter opened from a drawer ("打开事项详情"): its profile is loaded first and shown in
// a project drawer above; a refresh loads it again and then the host's own content.
export function useNestedProject(onFailure: () => void, reloadHost: () => void) {
  const { opened, open, reload } = useNestedRecord(projectProfileQuery, onFailure);
  const reloadProject = async () => {
    await reload();
    reloadHost();
  };
  return { project: opened.data, open: opened.open, openProject: open, reloadProject, close: opened.close };
}
