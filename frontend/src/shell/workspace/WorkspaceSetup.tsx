// The full-window screen shown while no workspace is available: create a new workspace
// in a chosen folder, or open an existing one after a look at what it holds.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, Database, FolderOpen, FolderPlus, Loader2 } from 'lucide-react';
import {
  createWorkspace,
  isDesktopShell,
  openWorkspace,
  pickFolder,
  previewWorkspace,
  type WorkspacePreview,
  type WorkspaceStatus,
} from '../../api';
import { LANGUAGE_OPTIONS, productName, switchLanguage, type Language } from '../../i18n';
import { translateText } from '../../i18n/translate';
import { IconButton } from '../../components/ui/IconButton';
import { runBusy } from '../../lib/runBusy';
import { joinTarget, setupFailureText, useParentFolder } from './folders';

type Mode = 'home' | 'create' | 'open';

const DEFAULT_NAMES = ['暖邻', 'Kithward'];

const PREVIEW_COUNTS: [string, string][] = [
  ['person', '人物'],
  ['relationship', '关系'],
  ['interaction', '往来'],
  ['archive', '附件'],
];

// A step's title with the way back to the first choice before it.
function BackHeader({ title, onBack }: { title: string; onBack: () => void }) {
  return (
    <div className="flex items-center gap-2">
      <IconButton
        label="返回"
        icon={ArrowLeft}
        className="app-button-ghost h-8 w-8 justify-center px-0"
        onClick={onBack}
      />
      <h2 className="text-base font-semibold text-ink-950">{title}</h2>
    </div>
  );
}

export function WorkspaceSetup({
  unavailablePath,
  connectionError,
  onComplete,
  onRetry,
}: {
  unavailablePath?: string | null;
  connectionError?: string | null;
  onComplete: (status: WorkspaceStatus) => void;
  onRetry: () => void;
}) {
  const { i18n } = useTranslation();
  const language: Language = i18n.language === 'en' ? 'en' : 'zh-CN';
  const brand = productName(language);
  const [mode, setMode] = useState<Mode>('home');
  const [name, setName] = useState('暖邻');
  const [preview, setPreview] = useState<WorkspacePreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = name.trim();
  const { parent, chooseParent } = useParentFolder(setError, setError);

  const chooseLanguage = (next: Language) => {
    void switchLanguage(next);
    if (DEFAULT_NAMES.includes(name)) setName(productName(next));
  };

  // A step of the setup: the form waits while it runs and shows its failure.
  const run = (step: () => Promise<void>) => {
    setError(null);
    return runBusy(setBusy, step, (failure) => setError(setupFailureText(failure)));
  };
  const finish = (action: () => Promise<WorkspaceStatus>) => run(async () => onComplete(await action()));

  const chooseExisting = async () => {
    if (!isDesktopShell()) {
      setError('请在暖邻桌面应用中选择仓库。');
      return;
    }
    await run(async () => {
      const folder = await pickFolder(translateText('选择已有暖邻仓库'));
      if (folder) setPreview(await previewWorkspace(folder));
    });
  };

  const create = () => {
    if (!parent || trimmed === '') {
      setError('请填写仓库名称并选择保存位置。');
      return;
    }
    void finish(() => createWorkspace(parent, trimmed));
  };

  const open = () => {
    if (preview) void finish(() => openWorkspace(preview.path));
  };

  return (
    <main
      className="app-shell flex min-h-screen items-start justify-center overflow-y-auto px-4 py-12 sm:items-center"
      data-testid="workspace-setup"
    >
      <div className="w-full max-w-xl animate-slide-up">
        <div className="flex flex-col items-center text-center">
          <img src="/app-icon.png" alt={brand} className="h-24 w-24 rounded-3xl shadow-soft" />
          <p className="mt-4 text-sm font-semibold uppercase tracking-[0.2em] text-moss-700">{brand}</p>
          <h1 className="mt-2 text-3xl font-semibold tracking-tight text-ink-950">选择你的暖邻仓库</h1>
          <p className="mt-2 text-sm text-ink-500">人物、关系和附件都保存在你选择的文件夹中。</p>
          <div className="mt-5 flex items-center gap-3 rounded-full border border-paper-200 bg-white/80 py-1 pl-4 pr-1 text-xs text-ink-500">
            <span>语言 / Language</span>
            <div className="flex gap-1">
              {LANGUAGE_OPTIONS.map(([value, label]) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={language === value}
                  className={`rounded-full px-3 py-1 font-medium transition ${language === value ? 'bg-ink-950 text-white' : 'text-ink-600 hover:bg-paper-100'}`}
                  onClick={() => chooseLanguage(value)}
                  lang={value}
                  translate="no"
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
        </div>

        <div className="app-panel mt-8 p-6">
          {unavailablePath ? (
            <p className="mb-4 rounded-xl bg-amber-50 px-3 py-2 text-sm text-amber-700" data-testid="unavailable-path">
              原仓库暂时不可用：{unavailablePath}
            </p>
          ) : null}
          {connectionError ? (
            <div
              className="mb-4 flex items-start justify-between gap-3 rounded-xl border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
              data-testid="connection-error"
            >
              <span className="min-w-0 break-words">{connectionError}</span>
              <button type="button" className="app-button-ghost shrink-0" onClick={onRetry}>
                重新连接
              </button>
            </div>
          ) : null}

          {mode === 'home' ? (
            <div className="grid gap-3 sm:grid-cols-2">
              {(
                [
                  [FolderPlus, '创建新仓库', '选择位置，暖邻自动创建可见文件夹', () => setMode('create')],
                  [
                    Database,
                    '打开已有仓库',
                    '使用已有暖邻文件夹并重建本地索引',
                    () => {
                      setMode('open');
                      void chooseExisting();
                    },
                  ],
                ] as const
              ).map(([Icon, title, text, choose]) => (
                <button
                  key={title}
                  type="button"
                  className="interactive-surface group flex flex-col items-start gap-2 rounded-2xl border border-paper-200 bg-paper-50 p-5 text-left transition hover:-translate-y-0.5 hover:border-moss-500"
                  onClick={() => {
                    setError(null);
                    choose();
                  }}
                >
                  <Icon className="h-6 w-6 text-moss-600" />
                  <span className="text-base font-semibold text-ink-950">{title}</span>
                  <span className="text-sm text-ink-500">{text}</span>
                </button>
              ))}
            </div>
          ) : null}

          {mode === 'create' ? (
            <div className="space-y-4">
              <BackHeader title="创建新仓库" onBack={() => setMode('home')} />
              <label className="block space-y-1.5">
                <span className="text-sm font-medium text-ink-700">仓库名称</span>
                <input
                  className="app-input"
                  data-testid="vault-name"
                  value={name}
                  onChange={(event) => setName(event.target.value)}
                />
              </label>
              <div className="space-y-1.5">
                <span className="text-sm font-medium text-ink-700">保存位置</span>
                <button
                  type="button"
                  data-testid="choose-parent"
                  className="app-button-secondary w-full justify-start truncate"
                  disabled={busy}
                  onClick={() => void chooseParent()}
                >
                  <FolderOpen className="h-4 w-4 shrink-0" />
                  <span className="truncate">{parent ?? '选择本机文件夹'}</span>
                </button>
              </div>
              {parent && trimmed ? (
                <p
                  className="break-all rounded-xl bg-paper-100 px-3 py-2 font-mono text-xs text-ink-600"
                  data-testid="create-target"
                >
                  将创建：{joinTarget(parent, trimmed)}
                </p>
              ) : null}
              <button
                type="button"
                data-testid="create"
                className="app-button-primary w-full"
                disabled={busy || !parent || trimmed === ''}
                onClick={create}
              >
                {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <FolderOpen className="h-4 w-4" />}
                创建并进入
              </button>
            </div>
          ) : null}

          {mode === 'open' ? (
            <div className="space-y-4">
              <BackHeader
                title="打开已有仓库"
                onBack={() => {
                  setPreview(null);
                  setMode('home');
                }}
              />
              {busy && !preview ? (
                <p className="flex items-center gap-2 text-sm text-ink-500">
                  <Loader2 className="h-4 w-4 animate-spin" />
                  正在读取仓库
                </p>
              ) : null}
              {preview ? (
                <>
                  <div className="rounded-xl border border-paper-200 bg-paper-50 p-4" data-testid="preview">
                    <p className="break-all font-mono text-xs text-ink-600">{preview.path}</p>
                    <div className="mt-3 flex flex-wrap gap-2 text-sm text-ink-700">
                      {PREVIEW_COUNTS.map(([kind, label]) => (
                        <span key={kind} className="rounded-lg bg-white px-2.5 py-1">
                          {label} {preview.counts?.[kind] ?? 0}
                        </span>
                      ))}
                    </div>
                  </div>
                  <div className="flex gap-2">
                    <button
                      type="button"
                      className="app-button-secondary flex-1"
                      disabled={busy}
                      onClick={() => void chooseExisting()}
                    >
                      重新选择
                    </button>
                    <button
                      type="button"
                      data-testid="open-workspace"
                      className="app-button-primary flex-1"
                      disabled={busy}
                      onClick={open}
                    >
                      {busy ? (
                        <>
                          <Loader2 className="h-4 w-4 animate-spin" />
                          正在重建索引…
                        </>
                      ) : (
                        <>
                          <Database className="h-4 w-4" />
                          打开仓库
                        </>
                      )}
                    </button>
                  </div>
                </>
              ) : null}
            </div>
          ) : null}

          {error ? (
            <p
              role="alert"
              data-testid="setup-error"
              className="mt-4 break-words rounded-xl border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
            >
              {error}
            </p>
          ) : null}
        </div>
      </div>
    </main>
  );
}
