// A minimal screen over the workspace commands: the status of the workspace, creating one
// in a chosen folder, opening an existing one, and the events the back end pushes.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { invoke, isDesktopShell, listen, pickFolder, type UnlistenFn } from '../shell';
import { errorText, joinTarget, normalizeWorkspaceStatus, type WorkspaceStatus } from './status';

const STATUS_KEY = ['workspace-status'];
const WATCHED_EVENTS = ['workspace-changed', 'domain-invalidated', 'persistence-changed', 'capability-changed'];

interface ReceivedEvent {
  seq: number;
  name: string;
  payload: unknown;
}

function unwrap(value: unknown): unknown {
  if (value !== null && typeof value === 'object' && 'data' in value && 'persistence' in value) {
    return (value as { data: unknown }).data;
  }
  return value;
}

export function WorkspaceScreen() {
  const queryClient = useQueryClient();
  const desktop = isDesktopShell();
  const status = useQuery({
    queryKey: STATUS_KEY,
    queryFn: async () => normalizeWorkspaceStatus(await invoke('get_workspace_status')),
    enabled: desktop,
  });
  const [name, setName] = useState('暖邻');
  const [parent, setParent] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [events, setEvents] = useState<ReceivedEvent[]>([]);
  const [listening, setListening] = useState(false);

  useEffect(() => {
    if (!desktop) return;
    let cancelled = false;
    const unlisteners: UnlistenFn[] = [];
    let seq = 0;
    Promise.all(
      WATCHED_EVENTS.map((event) =>
        listen(event, (payload) => {
          seq += 1;
          const received = { seq, name: event, payload };
          setEvents((previous) => [received, ...previous].slice(0, 50));
          if (event === 'domain-invalidated' || event === 'workspace-changed') {
            void queryClient.invalidateQueries({ queryKey: STATUS_KEY });
          }
        }),
      ),
    ).then(
      (fns) => {
        if (cancelled) {
          fns.forEach((fn) => fn());
          return;
        }
        unlisteners.push(...fns);
        setListening(true);
      },
      (e) => setError(errorText(e)),
    );
    return () => {
      cancelled = true;
      unlisteners.forEach((fn) => fn());
    };
  }, [desktop, queryClient]);

  async function run(action: () => Promise<unknown>) {
    setBusy(true);
    setError(null);
    try {
      const value = unwrap(await action());
      queryClient.setQueryData<WorkspaceStatus>(STATUS_KEY, normalizeWorkspaceStatus(value));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  async function chooseParent() {
    try {
      const folder = await pickFolder('选择暖邻仓库的保存位置');
      if (folder) setParent(folder);
    } catch (e) {
      setError(errorText(e));
    }
  }

  async function openExisting() {
    let folder: string | null;
    try {
      folder = await pickFolder('选择已有暖邻仓库');
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (folder) await run(() => invoke('open_workspace', { path: folder }));
  }

  const trimmed = name.trim();
  const current = status.data;

  return (
    <main className="mx-auto max-w-3xl p-8 text-slate-800">
      <h1 className="text-2xl font-semibold">暖邻仓库</h1>
      {!desktop && (
        <p role="alert" className="mt-4 rounded bg-amber-50 p-3 text-amber-800">
          请从暖邻打印的地址打开本页（地址中带有访问令牌）。
        </p>
      )}

      <section className="mt-6 rounded border border-slate-200 p-4" data-testid="status">
        <h2 className="font-medium">状态</h2>
        {status.isPending && desktop && <p>正在读取…</p>}
        {status.isError && <p className="text-red-700">{errorText(status.error)}</p>}
        {current && (
          <dl className="mt-2 grid grid-cols-[8rem_1fr] gap-1 text-sm">
            <dt>连接</dt>
            <dd data-testid="status-state">
              {current.available ? '已连接' : current.configured ? '不可用' : '未配置'}
            </dd>
            <dt>路径</dt>
            <dd data-testid="status-path">{current.path ?? '—'}</dd>
            <dt>仓库 ID</dt>
            <dd data-testid="status-workspace-id">{current.workspace_id ?? '—'}</dd>
            <dt>设备 ID</dt>
            <dd>{current.device_id}</dd>
            <dt>条目</dt>
            <dd data-testid="status-counts">
              {Object.keys(current.counts).length === 0
                ? '—'
                : Object.entries(current.counts)
                    .sort(([a], [b]) => a.localeCompare(b))
                    .map(([kind, n]) => `${kind} ${n}`)
                    .join('，')}
            </dd>
            <dt>最近错误</dt>
            <dd data-testid="status-error">{current.last_error ?? '—'}</dd>
          </dl>
        )}
      </section>

      <section className="mt-6 rounded border border-slate-200 p-4">
        <h2 className="font-medium">创建新仓库</h2>
        <label className="mt-2 block text-sm">
          仓库名称
          <input
            className="ml-2 rounded border border-slate-300 px-2 py-1"
            data-testid="create-name"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <div className="mt-2 flex items-center gap-2 text-sm">
          <button
            className="rounded border border-slate-300 px-3 py-1"
            data-testid="choose-parent"
            disabled={busy || !desktop}
            onClick={() => void chooseParent()}
          >
            {parent ?? '选择保存位置'}
          </button>
          {parent && trimmed && <span data-testid="create-target">将创建：{joinTarget(parent, trimmed)}</span>}
        </div>
        <button
          className="mt-3 rounded bg-emerald-600 px-4 py-1.5 text-white disabled:opacity-50"
          data-testid="create"
          disabled={busy || !desktop || !parent || !trimmed}
          onClick={() => void run(() => invoke('create_workspace', { parentPath: parent, name: trimmed }))}
        >
          创建并进入
        </button>
      </section>

      <section className="mt-6 rounded border border-slate-200 p-4">
        <h2 className="font-medium">打开已有仓库</h2>
        <button
          className="mt-2 rounded border border-slate-300 px-3 py-1 text-sm"
          data-testid="open"
          disabled={busy || !desktop}
          onClick={() => void openExisting()}
        >
          选择文件夹并打开
        </button>
      </section>

      {error && (
        <p role="alert" data-testid="error" className="mt-4 rounded bg-red-50 p-3 text-red-800">
          {error}
        </p>
      )}

      <section className="mt-6 rounded border border-slate-200 p-4">
        <h2 className="font-medium">
          事件 <span className="text-xs text-slate-500" data-testid="events-state">{listening ? '已订阅' : '未订阅'}</span>
        </h2>
        <ol className="mt-2 space-y-1 font-mono text-xs" data-testid="events">
          {events.map((event) => (
            <li key={event.seq} data-event={event.name}>
              {event.name} {JSON.stringify(event.payload)}
            </li>
          ))}
        </ol>
      </section>
    </main>
  );
}
