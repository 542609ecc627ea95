// The writes of the current workspace still waiting in the outbox, each by what it was; one
// that a retry could not write says why, and the user may give it up ("放弃") after a
// question. Shown in the settings' data vault section while any wait.
import { RefreshCw } from 'lucide-react';
import { pendingWriteParts, type PendingWrite } from './settingsRules';

export function PendingWrites({
  writes,
  busy,
  onRetry,
  onDiscard,
}: {
  writes: PendingWrite[];
  busy: boolean;
  onRetry: () => void;
  onDiscard: (write: PendingWrite) => void;
}) {
  if (writes.length === 0) return null;
  return (
    <div className="settings-surface rounded-2xl p-4" data-pending-writes>
      <div className="flex items-center justify-between gap-3">
        <h4 className="text-sm font-semibold text-ink-950">等待写入的更改</h4>
        <button
          type="button"
          className="app-button-secondary h-8 px-3 text-sm"
          disabled={busy}
          onClick={onRetry}
          data-pending-retry
        >
          <RefreshCw className="h-4 w-4" />
          重试写入
        </button>
      </div>
      <ul className="mt-3 space-y-2">
        {writes.map((write) => {
          const { what, name } = pendingWriteParts(write);
          return (
            <li
              key={write.operation_id}
              data-pending-write={write.operation_id}
              className="flex items-start justify-between gap-3 text-sm"
            >
              <div className="min-w-0 flex-1">
                <p className="truncate text-ink-950">
                  <span>{what}</span>
                  {name ? <span data-pending-name>「{name}」</span> : null}
                </p>
                {write.failure ? (
                  <p className="text-red-600 dark:text-red-300" data-pending-failure>
                    <span>无法写入：</span>
                    <span>{write.failure.message}</span>
                  </p>
                ) : (
                  <p className="text-ink-500">等待仓库恢复可写</p>
                )}
              </div>
              {write.failure ? (
                <button
                  type="button"
                  className="app-button-secondary h-8 shrink-0 px-3 text-sm"
                  disabled={busy}
                  onClick={() => onDiscard(write)}
                  data-pending-discard
                >
                  放弃
                </button>
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
