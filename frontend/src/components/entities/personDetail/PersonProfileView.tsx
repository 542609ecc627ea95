// The body of the person detail: identity, counters, relationships, archives, recent
// contacts, reminders, notes and the further facts.
import { useState, type ReactNode } from 'react';
import { MoreSection } from '../../ui/MoreSection';
import { useUiLocale } from '../../../i18n';
import { ArchivePanel } from '../archives/ArchivePanel';
import { PersonAvatar } from '../PersonAvatar';
import { TagChips } from '../TagChips';
import { joinParts, RecordText, recordText } from '../../ui/RecordText';
import { formatDate, formatDateTime } from './detailRules';
import type { PersonProfile } from '../../../api/records';

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="app-panel rounded-2xl border p-4">
      <h3 className="mb-2 text-sm font-semibold text-ink-950">{title}</h3>
      {children}
    </section>
  );
}

function Empty({ text }: { text: string }) {
  return <p className="text-sm text-ink-400">{text}</p>;
}

interface Row {
  id: number;
  name: ReactNode;
  detail: ReactNode;
}

// A name and its detail a line. Names are records' own words (kept from translation)
// unless `translate`; `fit` cuts a long name to one line and keeps the detail whole.
function Rows({
  rows,
  className = 'space-y-1.5',
  fit = false,
  translate = false,
}: {
  rows: readonly Row[];
  className?: string;
  fit?: boolean;
  translate?: boolean;
}) {
  return (
    <ul className={className}>
      {rows.map((row) => (
        <li key={row.id} className="flex items-center justify-between gap-3 text-sm">
          <span
            className={`${fit ? 'min-w-0 truncate ' : ''}font-medium text-ink-800`}
            translate={translate ? undefined : 'no'}
          >
            {row.name}
          </span>
          <span className={`${fit ? 'shrink-0 ' : ''}text-xs text-ink-500`}>{row.detail}</span>
        </li>
      ))}
    </ul>
  );
}

function RowsSection({ title, empty, ...rows }: { title: string; empty: string } & Parameters<typeof Rows>[0]) {
  return <Section title={title}>{rows.rows.length === 0 ? <Empty text={empty} /> : <Rows {...rows} />}</Section>;
}

function Counter({ label, value, onClick }: { label: string; value: number; onClick?: () => void }) {
  const body = (
    <>
      <span className="block text-xl font-semibold text-ink-950">{value}</span>
      <span className="block text-xs text-ink-500">{label}</span>
    </>
  );
  const className = 'rounded-xl border border-paper-200 bg-paper-50 px-3 py-2.5 text-left';
  return onClick ? (
    <button type="button" className={`${className} interactive-surface hover:border-moss-300`} onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className={className}>{body}</div>
  );
}

function Fact({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="rounded-xl border border-paper-200 bg-paper-50 px-3 py-2">
      <p className="text-[11px] text-ink-400">{label}</p>
      <p className="mt-0.5 whitespace-pre-line break-words text-sm text-ink-800">{value}</p>
    </div>
  );
}

export function PersonProfileView({
  profile,
  onOpenOrganization,
  onOpenTag,
  onOpenRelationships,
  onOpenInteractions,
  onRefresh,
}: {
  profile: PersonProfile;
  onOpenOrganization?: (id: number) => void;
  onOpenTag?: (id: number) => void;
  onOpenRelationships?: () => void;
  onOpenInteractions?: () => void;
  onRefresh: () => Promise<unknown> | void;
}) {
  const [moreOpen, setMoreOpen] = useState(false);
  const locale = useUiLocale();
  const { person } = profile;
  const stats = profile.stats ?? {};
  const relationships = profile.relationships ?? [];
  const interactions = profile.recent_interactions ?? [];
  const reminders = profile.pending_reminders ?? [];
  const projects = profile.related_projects ?? [];
  const orNotFilled = (value: string | null | undefined) => recordText(value, '未填写');

  const facts: { label: string; value: ReactNode }[] = [];
  if (person.birthday) facts.push({ label: '生日', value: formatDate(person.birthday, locale) });
  if (person.anniversary) facts.push({ label: '纪念日', value: formatDate(person.anniversary, locale) });
  if (person.next_follow_up_at)
    facts.push({ label: '下次主动联系', value: formatDateTime(person.next_follow_up_at, locale) });
  if (person.source) facts.push({ label: '信息来源', value: recordText(person.source) });
  if (person.preferences) facts.push({ label: '喜好', value: recordText(person.preferences) });
  if (person.cautions) facts.push({ label: '忌讳 / 注意事项', value: recordText(person.cautions) });

  const relationshipRows = relationships.map((relationship) => ({
    id: relationship.id,
    name: recordText(relationship.other_person?.name, '未知'),
    detail: (
      <>
        {recordText(relationship.relation_type)} · 强度 {relationship.strength ?? 3}
      </>
    ),
  }));
  const contactRows = interactions.map((interaction) => ({
    id: interaction.id,
    name: interaction.title,
    detail: joinParts([interaction.interaction_type, formatDateTime(interaction.occurred_at, locale)]),
  }));
  const reminderRows = reminders.map((reminder) => ({
    id: reminder.id,
    name: reminder.title,
    detail: formatDateTime(reminder.due_at, locale),
  }));

  return (
    <div className="person-profile space-y-4">
      <section className="app-panel rounded-2xl border p-4">
        <div className="flex items-start gap-4">
          <PersonAvatar name={person.name} avatar={person.avatar} size="lg" />
          <div className="min-w-0 flex-1 space-y-1.5">
            <p className="text-lg font-semibold text-ink-950" translate="no">
              {person.name}
            </p>
            <RecordText
              as="p"
              className="text-sm text-ink-500"
              value={person.relationship_type}
              fallback="未分类关系"
            />
            {profile.organization && onOpenOrganization ? (
              <button
                type="button"
                className="text-sm font-medium text-moss-700 hover:underline"
                onClick={() => onOpenOrganization(profile.organization!.id)}
              >
                <span translate="no">{profile.organization.name}</span>
              </button>
            ) : profile.organization ? (
              <p className="text-sm font-medium text-ink-700" translate="no">
                {profile.organization.name}
              </p>
            ) : (
              <p className="text-sm text-ink-400">未关联组织</p>
            )}
            <TagChips tags={profile.tags ?? []} onOpenTag={onOpenTag} />
          </div>
        </div>
        <div className="mt-4 grid gap-2 sm:grid-cols-3">
          <Fact label="电话" value={orNotFilled(person.phone)} />
          <Fact label="邮箱" value={orNotFilled(person.email)} />
          <Fact label="城市" value={orNotFilled(person.city)} />
        </div>
      </section>

      <div className="grid grid-cols-2 gap-2">
        <Counter label="关系" value={stats.relationship_count ?? 0} onClick={onOpenRelationships} />
        <Counter label="联系记录" value={stats.interaction_count ?? 0} onClick={onOpenInteractions} />
        <Counter label="提醒" value={stats.pending_reminder_count ?? 0} />
        <Counter label="档案" value={stats.archive_count ?? 0} />
      </div>

      <RowsSection title="你们的关系" empty="暂无关联人物。" translate rows={relationshipRows} />

      <ArchivePanel personId={person.id} archives={profile.archives ?? []} onRefresh={onRefresh} />

      <RowsSection title="最近联系" empty="暂无联系记录。" fit rows={contactRows} />

      <RowsSection title="提醒" empty="暂无待处理提醒。" fit rows={reminderRows} />

      <Section title="关系备注">
        <p className="whitespace-pre-line text-sm text-ink-700">{recordText(person.notes, '暂无备注。')}</p>
      </Section>

      <MoreSection open={moreOpen} onToggle={() => setMoreOpen((value) => !value)} look="detail">
        <div className="grid grid-cols-3 gap-2">
          <Fact label="重要度" value={person.importance ?? 3} />
          <Fact label="亲密度" value={person.closeness ?? 3} />
          <Fact label="信任度" value={person.trust_level ?? 3} />
        </div>
        {facts.length > 0 ? (
          <div className="grid gap-2 sm:grid-cols-2">
            {facts.map((fact) => (
              <Fact key={fact.label} label={fact.label} value={fact.value} />
            ))}
          </div>
        ) : null}
        {projects.length > 0 ? (
          <div>
            <p className="mb-1.5 text-xs font-medium text-ink-500">相关事项</p>
            <Rows
              className="space-y-1"
              rows={projects.map((project) => ({
                id: project.id,
                name: project.name,
                detail: joinParts([project.category || '未分类', project.role]),
              }))}
            />
          </div>
        ) : null}
        {facts.length === 0 && projects.length === 0 ? <Empty text="暂无补充资料。" /> : null}
      </MoreSection>
    </div>
  );
}
