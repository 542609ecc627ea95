// The achievements earned so far, with the progress over all of them.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Bell,
  Building2,
  Flame,
  FolderKanban,
  GitBranch,
  MessageSquareText,
  Tags,
  UserPlus,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { uiLocale } from '../../i18n';
import { localeDate } from '../../lib/dateFormat';
import { achievementIconName, milestoneProgress, MILESTONES_SHOWN, type AchievementIconName } from './milestones';
import type { AchievementItem } from '../../api/records.generated';

const ICONS: Record<AchievementIconName, LucideIcon> = {
  UserPlus,
  Users,
  MessageSquareText,
  GitBranch,
  Building2,
  Tags,
  FolderKanban,
  Bell,
  Flame,
};

function earnedDate(value: string | null | undefined): string {
  if (!value) return '';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '' : localeDate(date, uiLocale(), { month: 'short', day: 'numeric' });
}

export function MilestonesSection({
  items,
  compact = false,
}: {
  items: readonly AchievementItem[];
  compact?: boolean;
}) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const { earned, locked, total, percent } = milestoneProgress(items);
  const shown = expanded ? earned : earned.slice(0, MILESTONES_SHOWN);

  return (
    <div className="milestones-section space-y-4">
      {total > 0 ? (
        <div className="space-y-1.5">
          <div className="flex items-center justify-between text-sm text-ink-500">
            <span>
              {earned.length} / {total}
            </span>
            <span className="font-semibold text-ink-700">{percent}%</span>
          </div>
          <div
            className="h-2 overflow-hidden rounded-full bg-paper-150"
            role="progressbar"
            aria-label="里程碑"
            aria-valuenow={percent}
            aria-valuemin={0}
            aria-valuemax={100}
          >
            <div className="h-full rounded-full bg-moss-500" style={{ width: `${(earned.length / total) * 100}%` }} />
          </div>
        </div>
      ) : null}

      {earned.length === 0 ? (
        <div className="rounded-2xl border border-dashed border-paper-300 bg-paper-50/60 p-6 text-center">
          <p className="text-sm font-semibold text-ink-700">继续使用应用来解锁成就吧</p>
          <p className="mt-1 text-xs text-ink-500">添加人物、记录互动、探索图谱都会解锁新成就</p>
        </div>
      ) : (
        <div>
          <h3 className="mb-2 text-sm font-semibold text-ink-700">已解锁</h3>
          <div className="grid gap-2 sm:grid-cols-2 lg:grid-cols-3">
            {shown.map((item) => {
              const Icon = ICONS[achievementIconName(item.icon)];
              return (
                <div
                  key={item.slug}
                  className="milestone-item flex items-start gap-3 rounded-xl border border-paper-200 bg-white p-3"
                >
                  <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-moss-50">
                    <Icon className="h-4 w-4 text-moss-600" />
                  </div>
                  <div className="min-w-0">
                    <div className="text-sm font-semibold text-ink-950">{t(item.name)}</div>
                    {!compact && item.description ? (
                      <div className="mt-0.5 text-xs text-ink-500">{item.description}</div>
                    ) : null}
                    {!compact ? <div className="mt-0.5 text-xs text-ink-400">{earnedDate(item.earned_at)}</div> : null}
                  </div>
                </div>
              );
            })}
          </div>
          {earned.length > MILESTONES_SHOWN ? (
            <button
              type="button"
              className="app-button-ghost mt-3 h-8 px-3 text-xs"
              onClick={() => setExpanded((v) => !v)}
            >
              {expanded ? '收起' : `展开全部 (${earned.length})`}
            </button>
          ) : null}
        </div>
      )}

      {!compact && locked.length > 0 ? (
        <details className="rounded-xl border border-paper-200 p-3">
          <summary className="cursor-pointer list-none text-sm font-semibold text-ink-500">
            未解锁 ({locked.length}) ▼
          </summary>
          <div className="mt-2 grid gap-2 sm:grid-cols-2">
            {locked.map((item) => {
              const Icon = ICONS[achievementIconName(item.icon)];
              return (
                <div key={item.slug} className="flex items-start gap-3 rounded-xl p-2 opacity-50 grayscale">
                  <Icon className="mt-0.5 h-4 w-4 text-ink-400" />
                  <div>
                    <div className="text-sm text-ink-700">{t(item.name)}</div>
                    {item.description ? <div className="text-xs text-ink-500">{item.description}</div> : null}
                  </div>
                </div>
              );
            })}
          </div>
        </details>
      ) : null}
    </div>
  );
}
