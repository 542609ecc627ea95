// The network report: counts, the most connected persons, the bridge persons and the
// most contacted ones, from the network statistics.
import { Loader2, Network, TriangleAlert } from 'lucide-react';
import { useQuery } from '@tanstack/react-query';
import { bridgePeopleQuery, networkStatsQuery, tagsQuery } from '../../api/queries';
import { EmptyState } from '../../components/ui/EmptyState';
import { bridgeChipText } from './milestones';

function failureText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message.trim() !== '' ? message : '网络报告加载失败。';
}

// `drawn`: false while the page draws its first frame; the answers are asked for already.
export function NetworkReport({ onExport, drawn = true }: { onExport?: () => void; drawn?: boolean }) {
  const statsRead = useQuery(networkStatsQuery());
  const bridgeRead = useQuery(bridgePeopleQuery());
  // The number of tags the workspace holds, from the tag list itself.
  const tagsRead = useQuery(tagsQuery({ limit: 1 }));
  const reads = [statsRead, bridgeRead, tagsRead];
  const loading = reads.some((read) => read.isFetching);
  const error = reads.find((read) => read.error)?.error ?? null;
  const data =
    statsRead.data && bridgeRead.data && tagsRead.data
      ? { stats: statsRead.data, bridgePeople: bridgeRead.data.items ?? [], tagCount: tagsRead.data.total }
      : undefined;
  const reload = () => reads.forEach((read) => void read.refetch({ cancelRefetch: false }));

  if (!drawn) return <div className="network-report" />;
  if (loading && !data) {
    return (
      <div className="network-report flex items-center gap-3 rounded-2xl border border-paper-200 bg-paper-50/60 p-6 text-sm text-ink-500">
        <Loader2 className="h-4 w-4 animate-spin" />
        正在分析真实 Workspace 数据…
      </div>
    );
  }
  if (error) {
    return (
      <div className="network-report rounded-2xl border border-rose-200 bg-rose-50 p-6">
        <div className="flex items-center gap-2 font-semibold text-rose-700">
          <TriangleAlert className="h-4 w-4" />
          网络报告加载失败
        </div>
        <p className="mt-1 text-sm text-rose-700">{failureText(error)}</p>
        <button type="button" className="app-button-secondary mt-3" onClick={reload}>
          重试
        </button>
      </div>
    );
  }
  const stats = data?.stats;
  if (!stats) {
    return (
      <div className="network-report">
        <EmptyState icon={Network} title="暂无网络数据" description="添加人物和关系后再查看分析结果。" />
      </div>
    );
  }
  const bridgePeople = data?.bridgePeople ?? [];
  const connected = (stats.most_connected ?? []).slice(0, 5);
  const recent = (stats.most_recent ?? []).slice(0, 5);
  const counters: [string, number][] = [
    ['联系人', stats.total_people],
    ['关系', stats.total_relationships],
    ['互动', stats.total_interactions],
    ['标签', data?.tagCount ?? (stats.tags ?? []).length],
  ];

  return (
    <div className="network-report space-y-5">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold text-ink-950">人际网络报告</h2>
        {onExport ? (
          <button type="button" className="app-button-secondary" onClick={onExport}>
            导出
          </button>
        ) : null}
      </div>
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-4">
        {counters.map(([label, value]) => (
          <div
            key={label}
            data-counter={label}
            className="rounded-xl border border-paper-200 bg-paper-50/60 p-3 text-center"
          >
            <div className="text-xl font-semibold text-ink-950">{value}</div>
            <div className="mt-0.5 text-xs text-ink-500">{label}</div>
          </div>
        ))}
      </div>
      {connected.length > 0 ? (
        <div>
          <h3 className="mb-2 text-sm font-semibold text-ink-700">🔗 连接最多的人</h3>
          <ol className="space-y-1.5">
            {connected.map((person, index) => (
              <li key={person.id} className="flex items-center gap-3 text-sm">
                <span className="flex h-6 w-6 items-center justify-center rounded-full bg-paper-150 text-xs font-semibold text-ink-600">
                  {index + 1}
                </span>
                <span className="flex-1 truncate text-ink-800" translate="no">
                  {person.name}
                </span>
                <span className="text-xs text-ink-500">{`${person.connections} 条关系`}</span>
              </li>
            ))}
          </ol>
        </div>
      ) : null}
      {bridgePeople.length > 0 ? (
        <div>
          <h3 className="text-sm font-semibold text-ink-700">桥梁人物</h3>
          <p className="mt-0.5 text-xs text-ink-500">这些人连接了不同的社交圈子——维系他们能扩展你的人脉网络。</p>
          <div className="mt-2 flex flex-wrap gap-2">
            {bridgePeople.map((person) => (
              <span
                key={person.id}
                className="rounded-full border border-blue-200 bg-blue-50 px-3 py-1 text-xs text-blue-700"
                translate="no"
              >
                {bridgeChipText(person.name, person.tags)}
              </span>
            ))}
          </div>
        </div>
      ) : null}
      {recent.length > 0 ? (
        <div>
          <h3 className="text-sm font-semibold text-ink-700">📞 近期互动最多</h3>
          <p className="mt-0.5 text-xs text-ink-500">近 90 天互动频率最高的人</p>
          <ul className="mt-2 space-y-1.5">
            {recent.map((person) => (
              <li key={person.id} className="flex items-center justify-between text-sm">
                <span className="text-ink-800" translate="no">
                  {person.name}
                </span>
                <span className="text-xs text-ink-500">{`${person.interactions_90d} 次`}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
