// The settings dialog "设置": appearance and language, the about box with the update panel,
// and the data vault (the current workspace: path, connection, writes still waiting,
// last sync; rescan, show in the file manager, switch to a new or an existing workspace).
// It applies the stored theme as soon as the layout mounts it and on every choice.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  ArrowLeft,
  CircleAlert,
  Database,
  ExternalLink,
  FolderOpen,
  FolderPlus,
  Loader2,
  Moon,
  Palette,
  RefreshCw,
  Sun,
} from 'lucide-react';
import {
  createWorkspace,
  discardPendingOperation,
  getPendingOperations,
  getWorkspaceStatus,
  isDesktopShell,
  openWorkspace,
  openWorkspaceInFinder,
  pickFolder,
  previewWorkspace,
  rescanWorkspace,
  retryPendingOperations,
  type WorkspacePreview,
  type WorkspaceStatus,
} from '../api';
import { confirmAction } from '../components/ui/confirm';
import { FormFooter } from '../components/ui/FormFooter';
import { Modal } from '../components/ui/Modal';
import { LANGUAGE_OPTIONS, switchLanguage, uiLocale, type Language } from '../i18n';
import { translateText } from '../i18n/translate';
import { runBusy } from '../lib/runBusy';
import { applyTheme, readStoredTheme, type Theme } from '../styles/theme';
import { PendingWrites } from './PendingWrites';
import { lastSyncText, pendingSwitchQuestion, WORKSPACE_RELOAD_DELAY_MS, type PendingWrite } from './settingsRules';
import { UpdaterPanel } from './UpdaterPanel';
import { joinTarget, setupFailureText as failureText, useParentFolder } from './workspace/folders';

const PREVIEW_COUNTS: [string, string][] = [
  ['person', '人物：'],
  ['organization', '组织：'],
  ['relationship', '关系：'],
  ['interaction', '往来：'],
  ['project', '项目：'],
  ['archive', '档案：'],
];

// A failure of switching workspaces, shown in the dialog that tried.
function SwitchError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p
      className="rounded-xl bg-red-50 px-4 py-3 text-sm text-red-700 dark:bg-red-950/40 dark:text-red-200"
      role="alert"
    >
      {text}
    </p>
  );
}

interface VaultState {
  status: WorkspaceStatus;
  // Writes waiting in the outbox for the current workspace.
  pending: number;
  writes: PendingWrite[];
}

async function loadWrites(status: WorkspaceStatus): Promise<PendingWrite[] | null> {
  if (!status.configured) return null;
  return getPendingOperations().catch(() => null);
}

// Under the workspace status's key head: any change of the workspace asks again.
const VAULT_KEY = ['workspace-status', 'vault'];

async function loadVault(): Promise<VaultState> {
  const status = await getWorkspaceStatus();
  // Without a listing the status's own figure stays.
  const writes = await loadWrites(status);
  return { status, pending: writes ? writes.length : status.pending_count, writes: writes ?? [] };
}

export function SettingsDialog({
  open,
  onClose,
  onBusyChange,
}: {
  open: boolean;
  onClose: () => void;
  onBusyChange?: (busy: boolean) => void;
}) {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  const { i18n } = useTranslation();
  const language: Language = i18n.language === 'en' ? 'en' : 'zh-CN';
  const [busy, setBusy] = useState(false);
  const [updaterBusy, setUpdaterBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<WorkspacePreview | null>(null);
  const [switchError, setSwitchError] = useState<string | null>(null);
  const { parent, chooseParent } = useParentFolder(setSwitchError, setSwitchError);
  const [switchOpen, setSwitchOpen] = useState(false);
  const [createMode, setCreateMode] = useState(false);
  const [vaultName, setVaultName] = useState('暖邻');

  useEffect(() => applyTheme(theme), [theme]);

  // Asked again each time the dialog opens, and kept up to date by the back end's events.
  const queryClient = useQueryClient();
  const vaultRead = useQuery({ queryKey: VAULT_KEY, queryFn: loadVault, enabled: open, staleTime: 0 });
  const vault = {
    data: vaultRead.data,
    error: vaultRead.error,
    setData: (value: VaultState) => queryClient.setQueryData(VAULT_KEY, value),
  };
  const status = vault.data?.status ?? null;
  const pending = vault.data?.pending ?? 0;
  useEffect(() => {
    if (vault.error) setError(failureText(vault.error));
  }, [vault.error]);

  const onBusyChangeRef = useRef(onBusyChange);
  onBusyChangeRef.current = onBusyChange;
  const reportUpdaterBusy = useCallback((next: boolean) => {
    setUpdaterBusy(next);
    onBusyChangeRef.current?.(next);
  }, []);

  const close = () => {
    if (updaterBusy) return;
    onClose();
  };

  // A step of the dialog, its failure shown in the dialog's place or the switch panel's.
  const busyStep = (showFailure: (text: string) => void, step: () => Promise<void>) =>
    runBusy(setBusy, step, (failure) => showFailure(failureText(failure)));

  const run = (action: () => Promise<string>) => {
    setError(null);
    setNotice(null);
    return busyStep(setError, async () => setNotice(await action()));
  };

  const rescan = () =>
    run(async () => {
      const next = await rescanWorkspace();
      const writes = await loadWrites(next);
      vault.setData({ status: next, pending: writes ? writes.length : next.pending_count, writes: writes ?? [] });
      return '仓库重新扫描完成。';
    });

  const reloadWrites = async () => {
    if (!status) return;
    const writes = await loadWrites(status);
    if (writes) vault.setData({ status, pending: writes.length, writes });
  };

  // The outbox again: what went through leaves the list, what cannot be written says why.
  const retryWrites = () =>
    run(async () => {
      const outcome = await retryPendingOperations();
      await reloadWrites();
      return `写入完成：成功 ${outcome.committed.length} 项，等待 ${outcome.still_pending.length} 项，失败 ${outcome.failed?.length ?? 0} 项。`;
    });

  // Giving a write up loses it for good: asked first.
  const discardWrite = async (write: PendingWrite) => {
    const confirmed = await confirmAction({
      message: '放弃这项更改？它不会写入仓库，也无法恢复。',
      confirmLabel: '放弃',
      danger: true,
    });
    if (!confirmed) return;
    await run(async () => {
      await discardPendingOperation(write.operation_id);
      await reloadWrites();
      return '已放弃这项更改。';
    });
  };

  const reveal = () =>
    run(async () => {
      if (status?.path) await openWorkspaceInFinder(status.path);
      return '已在文件管理器中打开仓库。';
    });

  // Writes still waiting belong to the current workspace; leaving it is asked first.
  const confirmLeaving = async (): Promise<boolean> => {
    const question = pendingSwitchQuestion(pending);
    if (!question) return true;
    return confirmAction({ message: question, confirmLabel: '仍要切换', danger: true });
  };

  const openSwitch = () => {
    setCreateMode(false);
    setSwitchError(null);
    setSwitchOpen(true);
  };

  // Asked from the switch dialog, which stays in front: its failures are shown there, not in
  // the settings behind it.
  const chooseExisting = async () => {
    if (!isDesktopShell()) {
      setSwitchError('浏览器预览环境不能选择本地文件夹，请在暖邻桌面应用中打开仓库。');
      return;
    }
    setSwitchError(null);
    setError(null);
    setNotice(null);
    await busyStep(setSwitchError, async () => {
      const folder = await pickFolder(translateText('打开已有暖邻数据仓库'));
      if (folder) {
        const found = await previewWorkspace(folder);
        setPreview(found);
        setSwitchOpen(false);
        setSwitchError(null);
      }
    });
  };

  const trimmedName = vaultName.trim();
  const createAndSwitch = async () => {
    if (!parent || !trimmedName) {
      setSwitchError('请填写仓库名称并选择保存位置。');
      return;
    }
    if (!(await confirmLeaving())) return;
    setSwitchError(null);
    setError(null);
    setNotice(null);
    await busyStep(setSwitchError, async () => {
      const next = await createWorkspace(parent, trimmedName);
      vault.setData({ status: next, pending: 0, writes: [] });
      setSwitchOpen(false);
      setCreateMode(false);
      setNotice(`数据仓库已创建：${next.path ?? ''}`);
      // Nothing of the previous workspace may stay on screen.
      window.setTimeout(() => window.location.reload(), WORKSPACE_RELOAD_DELAY_MS);
    });
  };

  const openChosen = async () => {
    if (!preview) return;
    if (!(await confirmLeaving())) return;
    setSwitchError(null);
    await busyStep(setSwitchError, async () => {
      const next = await openWorkspace(preview.path);
      vault.setData({ status: next, pending: next.pending_count, writes: [] });
      setPreview(null);
      setNotice('仓库已打开，应用正在重新加载本地索引。');
      window.setTimeout(() => window.location.reload(), WORKSPACE_RELOAD_DELAY_MS);
    });
  };

  const available = status?.available === true;
  return (
    <>
      <Modal open={open} title="设置" onClose={close} maxWidthClassName="max-w-4xl">
        <div className="settings-dialog space-y-5">
          <div className="grid gap-5 lg:grid-cols-2">
            <section className="settings-surface rounded-2xl p-5">
              <h3 className="flex items-center gap-2 text-sm font-semibold text-ink-950">
                <Palette className="h-4 w-4 text-moss-600" />
                外观
              </h3>
              <div className="mt-3 grid grid-cols-2 gap-2">
                {(
                  [
                    ['light', '浅色', Sun],
                    ['dark', '深色', Moon],
                  ] as const
                ).map(([value, label, Icon]) => (
                  <button
                    key={value}
                    type="button"
                    data-theme-choice={value}
                    aria-pressed={theme === value}
                    className={`theme-choice flex h-11 items-center justify-center gap-2 rounded-xl text-sm font-medium ${theme === value ? 'is-active' : ''}`}
                    onClick={() => setTheme(value)}
                  >
                    <Icon className="h-4 w-4" />
                    {label}
                  </button>
                ))}
              </div>
              <p className="mt-5 text-sm font-medium text-ink-700">语言 / Language</p>
              <div className="mt-2 grid grid-cols-2 gap-2">
                {LANGUAGE_OPTIONS.map(([value, label]) => (
                  <button
                    key={value}
                    type="button"
                    data-language-choice={value}
                    aria-pressed={language === value}
                    className={`theme-choice flex h-11 items-center justify-center rounded-xl text-sm font-medium ${language === value ? 'is-active' : ''}`}
                    onClick={() => void switchLanguage(value)}
                    lang={value}
                    translate="no"
                  >
                    {label}
                  </button>
                ))}
              </div>
            </section>
            <section className="settings-surface settings-about rounded-2xl p-5">
              <h3 className="text-sm font-semibold text-ink-950">关于</h3>
              <p className="mt-3 text-base font-semibold text-ink-950">暖邻</p>
              <p className="text-sm text-ink-500">本地优先的人际关系维护工具</p>
              {open ? <UpdaterPanel onBusyChange={reportUpdaterBusy} /> : null}
            </section>
          </div>

          <section className="settings-vault space-y-3">
            <h3 className="flex items-center gap-2 text-sm font-semibold text-ink-950">
              <Database className="h-4 w-4 text-moss-600" />
              数据仓库
            </h3>
            <p className="text-sm text-ink-500">人物、关系和附件以通用文件保存在所选文件夹中，其他程序也能直接读取。</p>
            <div className="settings-surface rounded-2xl p-4" data-vault-box>
              <div className="flex items-start justify-between gap-3">
                <div className="min-w-0 flex-1">
                  <p className="text-xs font-medium text-ink-500">当前路径</p>
                  <p
                    className="mt-1 truncate font-mono text-sm text-ink-950"
                    title={status?.path ?? undefined}
                    data-vault-path
                  >
                    {status?.path ?? '尚未设置'}
                  </p>
                </div>
                <span
                  data-vault-connection={available ? 'connected' : 'disconnected'}
                  className={`shrink-0 rounded-full px-2.5 py-1 text-xs font-medium ${
                    available
                      ? 'bg-moss-100 text-moss-700 dark:bg-moss-900/40 dark:text-moss-200'
                      : 'bg-amber-100 text-amber-800 dark:bg-amber-900/40 dark:text-amber-200'
                  }`}
                >
                  {available ? '已连接' : '未连接'}
                </span>
              </div>
              <div className="mt-3 flex flex-wrap items-center gap-x-6 gap-y-1 text-sm text-ink-700">
                <span data-vault-pending className="inline-flex items-baseline gap-1">
                  <span>待写入：</span>
                  <span className="font-semibold">{pending}</span>
                </span>
                {status?.last_sync_at ? (
                  <span data-vault-last-sync className="inline-flex items-baseline gap-1">
                    <span>最近同步：</span>
                    <span>{lastSyncText(status.last_sync_at, uiLocale())}</span>
                  </span>
                ) : null}
                <button
                  type="button"
                  title="重新扫描仓库"
                  aria-label="重新扫描仓库"
                  className="app-button-secondary ml-auto inline-flex h-8 w-8 items-center justify-center p-0"
                  disabled={busy || !available}
                  onClick={() => void rescan()}
                >
                  <RefreshCw className={`h-4 w-4 ${busy ? 'animate-spin' : ''}`} />
                </button>
              </div>
              {status?.last_error ? <p className="mt-2 text-sm text-red-600">{status.last_error}</p> : null}
            </div>
            <PendingWrites
              writes={vault.data?.writes ?? []}
              busy={busy}
              onRetry={() => void retryWrites()}
              onDiscard={(write) => void discardWrite(write)}
            />
            <div className="flex flex-wrap gap-2">
              <button
                type="button"
                className="app-button-secondary h-10 px-4 text-sm"
                disabled={busy || !status?.path || !available}
                onClick={() => void reveal()}
              >
                <ExternalLink className="h-4 w-4" />
                在文件管理器中显示
              </button>
              <button
                type="button"
                className="app-button-secondary h-10 px-4 text-sm"
                disabled={busy}
                onClick={openSwitch}
              >
                <Database className="h-4 w-4" />
                切换仓库
              </button>
            </div>
            {notice ? (
              <p
                className="rounded-xl bg-moss-50 px-4 py-3 text-sm text-moss-700 dark:bg-moss-900/30 dark:text-moss-200"
                role="status"
              >
                {notice}
              </p>
            ) : null}
            {error ? (
              <p
                className="rounded-xl bg-red-50 px-4 py-3 text-sm text-red-700 dark:bg-red-950/40 dark:text-red-200"
                role="alert"
              >
                {error}
              </p>
            ) : null}
          </section>
        </div>
      </Modal>

      <Modal
        open={switchOpen}
        title={createMode ? '创建新仓库' : '切换仓库'}
        description={createMode ? '选择保存位置后，暖邻会创建一个新的可见文件夹。' : '创建新仓库，或打开已有暖邻仓库。'}
        onClose={() => {
          if (!busy) setSwitchOpen(false);
        }}
        maxWidthClassName="max-w-xl"
        zIndexClassName="z-[85]"
        footer={
          createMode ? (
            <>
              <button
                type="button"
                className="app-button-secondary"
                disabled={busy}
                onClick={() => setCreateMode(false)}
              >
                取消
              </button>
              <button
                type="button"
                className="app-button-primary"
                disabled={busy || !parent || !trimmedName}
                onClick={() => void createAndSwitch()}
              >
                {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <FolderOpen className="h-4 w-4" />}
                创建并切换
              </button>
            </>
          ) : undefined
        }
      >
        {createMode ? (
          <div className="space-y-4">
            <button
              type="button"
              className="inline-flex items-center gap-1 text-sm text-ink-500 hover:text-ink-950"
              onClick={() => setCreateMode(false)}
            >
              <ArrowLeft className="h-4 w-4" />
              返回
            </button>
            <label className="block text-sm font-medium text-ink-700">
              仓库名称
              <input
                className="app-input mt-1 w-full"
                value={vaultName}
                onChange={(event) => setVaultName(event.target.value)}
              />
            </label>
            <div>
              <p className="text-sm font-medium text-ink-700">保存位置</p>
              <button
                type="button"
                className="app-button-secondary mt-1 h-10 w-full justify-start truncate px-3 text-sm"
                onClick={() => void chooseParent()}
              >
                <FolderOpen className="h-4 w-4 shrink-0" />
                <span className="truncate">{parent ?? '选择本机文件夹'}</span>
              </button>
            </div>
            {parent && trimmedName ? (
              <p className="break-all text-sm text-ink-500">将创建：{joinTarget(parent, trimmedName)}</p>
            ) : null}
            <SwitchError text={switchError} />
          </div>
        ) : (
          <div className="grid gap-3 sm:grid-cols-2">
            <button
              type="button"
              className="settings-surface flex flex-col items-start gap-2 rounded-2xl p-4 text-left"
              onClick={() => {
                setCreateMode(true);
                setSwitchError(null);
              }}
            >
              <FolderPlus className="h-5 w-5 text-moss-600" />
              <span className="text-sm font-semibold text-ink-950">创建新仓库</span>
              <span className="text-xs text-ink-500">选择名称与保存位置</span>
            </button>
            <button
              type="button"
              className="settings-surface flex flex-col items-start gap-2 rounded-2xl p-4 text-left"
              disabled={busy}
              onClick={() => void chooseExisting()}
            >
              <FolderOpen className="h-5 w-5 text-moss-600" />
              <span className="text-sm font-semibold text-ink-950">打开已有仓库</span>
              <span className="text-xs text-ink-500">选择暖邻文件夹</span>
            </button>
            <div className="sm:col-span-2 empty:hidden">
              <SwitchError text={switchError} />
            </div>
          </div>
        )}
      </Modal>

      <Modal
        open={preview !== null}
        title="打开数据仓库"
        description="本地缓存将按所选仓库重新建立。"
        onClose={() => {
          if (!busy) setPreview(null);
        }}
        maxWidthClassName="max-w-xl"
        zIndexClassName="z-[90]"
        footer={
          <FormFooter
            saving={busy}
            onCancel={() => setPreview(null)}
            onSave={() => void openChosen()}
            label="打开仓库"
            busyLabel="正在建立索引"
            spinner
            icon={<FolderOpen className="h-4 w-4" />}
            cancelWaits
          />
        }
      >
        {preview ? (
          <div className="space-y-4" data-workspace-preview>
            <p className="break-all font-mono text-sm text-ink-950">{preview.path}</p>
            <dl className="grid grid-cols-3 gap-3">
              {PREVIEW_COUNTS.map(([key, label]) => (
                <div key={key} className="settings-surface rounded-xl px-3 py-2 text-sm">
                  <dt className="inline text-ink-500">{label}</dt>
                  <dd className="inline font-semibold text-ink-950">{preview.counts?.[key] ?? 0}</dd>
                </div>
              ))}
            </dl>
            <p className="flex items-start gap-2 rounded-xl bg-amber-50 px-4 py-3 text-sm text-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
              <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" />
              当前本地数据会被所选仓库替换。未写入当前仓库的本地内容不会自动合并。
            </p>
            <SwitchError text={switchError} />
          </div>
        ) : null}
      </Modal>
    </>
  );
}
