// The about box's update panel: asks the shell's self-updater for a newer version,
// downloads it (the shell checks its signature), installs it and restarts the program.
// While a step runs the panel is busy and the settings dialog will not close.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CircleAlert, CircleCheck, Download, Loader2, RefreshCw, RotateCw } from 'lucide-react';
import {
  checkForUpdate,
  closeUpdate,
  downloadUpdate,
  getAppVersion,
  installUpdate,
  isDesktopShell,
  relaunch,
} from '../api';
import { UNREACHABLE_PREFIX } from '../api/bridge/http';
import { uiLocale } from '../i18n';
import {
  downloadPercentage,
  formatBytes,
  INITIAL_UPDATER_STATE,
  isUpdaterBusy,
  UPDATE_CHECK_TIMEOUT_MS,
  UPDATE_DOWNLOAD_TIMEOUT_MS,
  updateDateText,
  updaterFailureCause,
  updaterFailureText,
  updaterReducer,
  type UpdaterAction,
} from './settingsRules';

// After a restart in a browser tab the program serves the same address again; the tab
// reloads once it answers. (In the window the page goes away with the old process.)
const RESTART_POLL_MS = 500;
const RESTART_WAIT_MS = 30_000;
const RESTART_GONE_MS = 10_000;

function isWindows(): boolean {
  return /Windows/i.test(navigator.userAgent);
}

export function UpdaterPanel({ onBusyChange }: { onBusyChange: (busy: boolean) => void }) {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(updaterReducer, INITIAL_UPDATER_STATE);
  const [versionText, setVersionText] = useState('—');
  // The cause the back end named for the last failure, if any.
  const [cause, setCause] = useState<string | null>(null);
  const fail = (kind: 'check' | 'download' | 'install' | 'restart', failure: unknown = null) => {
    setCause(updaterFailureCause(failure));
    dispatch({ type: 'fail', kind });
  };
  const handle = useRef<number | null>(null);
  const mounted = useRef(true);
  const busy = isUpdaterBusy(state.status);
  const windows = isWindows();

  const releaseHandle = useCallback(() => {
    const rid = handle.current;
    handle.current = null;
    if (rid === null) return;
    closeUpdate(rid).catch((failure: unknown) => console.error('Kithward updater cleanup failed', failure));
  }, []);

  useEffect(() => {
    mounted.current = true;
    getAppVersion().then(
      (version) => {
        if (mounted.current) setVersionText(version);
      },
      (failure: unknown) => console.error('Kithward version lookup failed', failure),
    );
    return () => {
      mounted.current = false;
      releaseHandle();
    };
  }, [releaseHandle]);

  const onBusyChangeRef = useRef(onBusyChange);
  onBusyChangeRef.current = onBusyChange;
  useEffect(() => onBusyChangeRef.current(busy), [busy]);
  useEffect(() => () => onBusyChangeRef.current(false), []);

  const check = async () => {
    dispatch({ type: 'check' });
    releaseHandle();
    try {
      const found = await checkForUpdate(UPDATE_CHECK_TIMEOUT_MS);
      if (!mounted.current) {
        if (found) closeUpdate(found.rid).catch(() => {});
        return;
      }
      if (!found) {
        dispatch({ type: 'check-none' });
        return;
      }
      handle.current = found.rid;
      setVersionText(found.currentVersion);
      dispatch({
        type: 'check-found',
        update: { currentVersion: found.currentVersion, version: found.version, date: found.date, body: found.body },
      });
    } catch (failure) {
      console.error('Kithward updater check failed', failure);
      if (mounted.current) fail('check', failure);
    }
  };

  // A step on the update the check found. Without its handle the step cannot start, and
  // `missing` says which step failed (a download needs the check again).
  const onFoundUpdate = async (
    step: 'download' | 'install',
    missing: 'check' | 'install',
    work: (rid: number) => Promise<unknown>,
    done: UpdaterAction,
    log: string,
  ) => {
    const rid = handle.current;
    if (rid === null) {
      fail(missing);
      return;
    }
    dispatch({ type: step });
    try {
      await work(rid);
      if (mounted.current) dispatch(done);
    } catch (failure) {
      console.error(log, failure);
      if (mounted.current) fail(step, failure);
    }
  };

  const download = () =>
    onFoundUpdate(
      'download',
      'check',
      (rid) =>
        downloadUpdate(
          rid,
          (event) => {
            if (!mounted.current) return;
            if (event.event === 'Started')
              dispatch({ type: 'download-started', contentLength: event.data.contentLength });
            if (event.event === 'Progress')
              dispatch({ type: 'download-progress', chunkLength: event.data.chunkLength });
          },
          UPDATE_DOWNLOAD_TIMEOUT_MS,
        ),
      { type: 'downloaded' },
      'Kithward updater download or signature verification failed',
    );

  const install = () =>
    onFoundUpdate('install', 'install', installUpdate, { type: 'installed' }, 'Kithward updater installation failed');

  const restart = async () => {
    dispatch({ type: 'restart' });
    try {
      await relaunch();
    } catch (failure) {
      // In a browser tab the program may stop before its answer gets out; that is the
      // restart under way, not its failure.
      if (!lostConnection(failure)) {
        console.error('Kithward relaunch failed', failure);
        if (mounted.current) fail('restart');
        return;
      }
    }
    if (isDesktopShell() && !(await reloadWhenBack()) && mounted.current) {
      console.error('Kithward relaunch failed', 'the program did not come back');
      fail('restart');
    }
  };

  const later = () => {
    releaseHandle();
    dispatch({ type: 'later' });
  };

  const { status, errorKind, update, progress } = state;
  const percentage = downloadPercentage(progress);
  const dateText = update ? updateDateText(update.date, uiLocale()) : '';
  const downloadFailed = status === 'error' && errorKind === 'download';
  const installFailed = status === 'error' && errorKind === 'install';
  const restartFailed = status === 'error' && errorKind === 'restart';

  return (
    <div className="updater-panel mt-4 space-y-3" data-updater-status={status}>
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="text-sm text-ink-700">
          当前版本{' '}
          <span className="font-semibold text-ink-950" data-app-version>
            {versionText}
          </span>
        </p>
        <button
          type="button"
          className="app-button-secondary h-9 px-3 text-sm"
          disabled={busy}
          onClick={() => void check()}
        >
          {status === 'checking' ? <Loader2 className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
          {status === 'checking' ? '正在检查' : '检查更新'}
        </button>
      </div>
      {status === 'current' ? (
        <p className="flex items-center gap-2 text-sm text-moss-700" role="status">
          <CircleCheck className="h-4 w-4" />
          当前已是最新版本。
        </p>
      ) : null}
      {update ? (
        <div className="updater-available space-y-2 rounded-xl border border-sky-200 bg-sky-50 p-4 text-sm text-sky-900 dark:border-sky-900 dark:bg-sky-950/40 dark:text-sky-100">
          <p className="font-semibold">{t('发现新版本 {{version}}', { version: update.version })}</p>
          <p>
            {`${update.currentVersion} → ${update.version}`}
            {dateText ? ` · ${dateText}` : ''}
          </p>
          {update.body ? <p className="whitespace-pre-line text-sky-800 dark:text-sky-200">{update.body}</p> : null}
          {status === 'available' || downloadFailed ? (
            <button type="button" className="app-button-primary h-9 px-3 text-sm" onClick={() => void download()}>
              <Download className="h-4 w-4" />
              {downloadFailed ? '重新下载' : '下载更新'}
            </button>
          ) : null}
          {status === 'downloading' ? (
            <div className="space-y-2" data-download-progress>
              <p className="flex items-center gap-2">
                <Loader2 className="h-4 w-4 animate-spin" />
                正在下载并验证签名
              </p>
              <p className="text-xs">
                {percentage === null
                  ? t('已下载 {{downloaded}}', { downloaded: formatBytes(progress.downloadedBytes) })
                  : t('{{downloaded}} / {{total}}（{{percentage}}%）', {
                      downloaded: formatBytes(progress.downloadedBytes),
                      total: formatBytes(progress.totalBytes),
                      percentage,
                    })}
              </p>
              <div className="h-2 overflow-hidden rounded-full bg-sky-100 dark:bg-sky-900">
                {percentage === null ? (
                  <div className="h-full w-1/2 animate-pulse rounded-full bg-sky-500" />
                ) : (
                  <div
                    role="progressbar"
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={percentage}
                    className="h-full rounded-full bg-sky-500 transition-[width]"
                    style={{ width: `${percentage}%` }}
                  />
                )}
              </div>
            </div>
          ) : null}
          {status === 'downloaded' || installFailed ? (
            <div className="space-y-2">
              <p>下载完成，更新包签名验证通过。</p>
              {windows ? <p>安装时暖邻将自动关闭，请先保存正在进行的操作。</p> : null}
              <button type="button" className="app-button-primary h-9 px-3 text-sm" onClick={() => void install()}>
                <RotateCw className="h-4 w-4" />
                {installFailed ? '重新安装' : windows ? '安装更新并关闭应用' : '安装更新'}
              </button>
            </div>
          ) : null}
          {status === 'installing' ? (
            <p className="flex items-center gap-2">
              <Loader2 className="h-4 w-4 animate-spin" />
              {windows ? '正在启动安装程序，暖邻即将关闭' : '正在安装更新'}
            </p>
          ) : null}
          {(status === 'installed' || restartFailed || status === 'restarting') && !windows ? (
            <div className="space-y-2" data-update-installed>
              <p>更新已安装，重启后生效。</p>
              <div className="flex gap-2">
                <button
                  type="button"
                  className="app-button-primary h-9 px-3 text-sm"
                  disabled={status === 'restarting'}
                  onClick={() => void restart()}
                >
                  {status === 'restarting' ? (
                    <Loader2 className="h-4 w-4 animate-spin" />
                  ) : (
                    <RotateCw className="h-4 w-4" />
                  )}
                  {restartFailed ? '重试重启' : '立即重启'}
                </button>
                <button
                  type="button"
                  className="app-button-secondary h-9 px-3 text-sm"
                  disabled={status === 'restarting'}
                  onClick={later}
                >
                  稍后
                </button>
              </div>
            </div>
          ) : null}
        </div>
      ) : null}
      {status === 'error' && errorKind ? (
        <p className="flex items-center gap-2 text-sm text-red-600" role="alert">
          <CircleAlert className="h-4 w-4 shrink-0" />
          <span className="flex flex-wrap gap-x-1">
            {updaterFailureText(errorKind, cause).map((sentence) => (
              <span key={sentence}>{sentence}</span>
            ))}
          </span>
        </p>
      ) : null}
    </div>
  );
}

function lostConnection(failure: unknown): boolean {
  return typeof failure === 'string' && failure.startsWith(UNREACHABLE_PREFIX);
}

const pause = (ms: number) => new Promise((resolve) => window.setTimeout(resolve, ms));

// Waits for the restarted program to answer at the same address, then loads the page anew;
// false when it never did. The old run answers until it has stopped, so the new one is the
// one that answers after a call went unanswered (or, should the gap be too short to see,
// the one that answers once the old run must have gone).
async function reloadWhenBack(): Promise<boolean> {
  const started = Date.now();
  let wentAway = false;
  while (Date.now() - started < RESTART_WAIT_MS) {
    await pause(RESTART_POLL_MS);
    const answered = await getAppVersion().then(
      () => true,
      () => false,
    );
    if (!answered) {
      wentAway = true;
    } else if (wentAway || Date.now() - started > RESTART_GONE_MS) {
      window.location.reload();
      return true;
    }
  }
  return false;
}
