// The rules of the settings dialog and its updater panel, as plain functions: the updater's
// states and the steps between them, the byte-size and percentage texts of a download, the
// dates of an update and of the last sync.
import type { PendingOperation } from '../api/records.generated';
import type { FoundUpdate } from '../api/commands';

export type UpdaterStatus =
  | 'idle'
  | 'checking'
  | 'current'
  | 'available'
  | 'downloading'
  | 'downloaded'
  | 'installing'
  | 'installed'
  | 'restarting'
  | 'error';

export type UpdaterErrorKind = 'check' | 'download' | 'install' | 'restart';

// An update found, as the shell tells it, without its handle.
export type UpdateInfo = Omit<FoundUpdate, 'rid'>;

export interface DownloadProgress {
  downloadedBytes: number;
  totalBytes: number | null;
}

export interface UpdaterState {
  status: UpdaterStatus;
  errorKind: UpdaterErrorKind | null;
  update: UpdateInfo | null;
  progress: DownloadProgress;
}

export type UpdaterAction =
  | { type: 'check' }
  | { type: 'check-none' }
  | { type: 'check-found'; update: UpdateInfo }
  | { type: 'download' }
  | { type: 'download-started'; contentLength: unknown }
  | { type: 'download-progress'; chunkLength: unknown }
  | { type: 'downloaded' }
  | { type: 'install' }
  | { type: 'installed' }
  | { type: 'restart' }
  | { type: 'later' }
  | { type: 'fail'; kind: UpdaterErrorKind };

export const INITIAL_UPDATER_STATE: UpdaterState = {
  status: 'idle',
  errorKind: null,
  update: null,
  progress: { downloadedBytes: 0, totalBytes: null },
};

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
export const UPDATE_DOWNLOAD_TIMEOUT_MS = 600_000;
export const WORKSPACE_RELOAD_DELAY_MS = 900;

const BUSY: readonly UpdaterStatus[] = ['checking', 'downloading', 'installing', 'restarting'];

export function isUpdaterBusy(status: UpdaterStatus): boolean {
  return BUSY.includes(status);
}

function positiveNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

// The states each step may start from: its statuses, or an error of the kind it retries.
// A step from any other state is ignored (a second click while one runs, an answer that
// arrives after "稍后"). "check" starts from any state that is not busy; "fail" from any.
const STEP_STARTS: Record<
  Exclude<UpdaterAction['type'], 'check' | 'fail'>,
  { from: UpdaterStatus; retries?: UpdaterErrorKind }
> = {
  'check-none': { from: 'checking' },
  'check-found': { from: 'checking' },
  download: { from: 'available', retries: 'download' },
  'download-started': { from: 'downloading' },
  'download-progress': { from: 'downloading' },
  downloaded: { from: 'downloading' },
  install: { from: 'downloaded', retries: 'install' },
  installed: { from: 'installing' },
  restart: { from: 'installed', retries: 'restart' },
  later: { from: 'installed', retries: 'restart' },
};

function allowed({ status, errorKind }: UpdaterState, action: UpdaterAction): boolean {
  if (action.type === 'check') return !isUpdaterBusy(status);
  if (action.type === 'fail') return true;
  const start = STEP_STARTS[action.type];
  return status === start.from || (status === 'error' && errorKind === start.retries);
}

export function updaterReducer(state: UpdaterState, action: UpdaterAction): UpdaterState {
  if (!allowed(state, action)) return state;
  switch (action.type) {
    case 'check':
      return { ...INITIAL_UPDATER_STATE, status: 'checking' };
    case 'check-none':
      return { ...state, status: 'current' };
    case 'check-found':
      return { ...state, status: 'available', update: action.update };
    case 'download':
      return { ...state, status: 'downloading', errorKind: null, progress: { downloadedBytes: 0, totalBytes: null } };
    case 'download-started':
      return {
        ...state,
        progress: {
          downloadedBytes: 0,
          totalBytes: positiveNumber(action.contentLength) ? action.contentLength : null,
        },
      };
    case 'download-progress':
      if (!positiveNumber(action.chunkLength)) return state;
      return {
        ...state,
        progress: { ...state.progress, downloadedBytes: state.progress.downloadedBytes + action.chunkLength },
      };
    case 'downloaded':
      return { ...state, status: 'downloaded' };
    case 'install':
      return { ...state, status: 'installing', errorKind: null };
    case 'installed':
      return { ...state, status: 'installed' };
    case 'restart':
      return { ...state, status: 'restarting', errorKind: null };
    case 'later':
      return { ...state, status: 'idle', update: null };
    case 'fail':
      return { ...state, status: 'error', errorKind: action.kind };
  }
}

// The share of a download that arrived, 0 to 100; none while the length is unknown.
export function downloadPercentage(progress: DownloadProgress): number | null {
  if (progress.totalBytes === null) return null;
  return Math.min(100, Math.round((progress.downloadedBytes / progress.totalBytes) * 100));
}

const UNITS = ['KB', 'MB', 'GB', 'TB'];

// 1,536 bytes give "1.50 KB"; a value that is not a finite number above 0 counts as 0.
export function formatBytes(bytes: unknown): string {
  const value = positiveNumber(bytes) ? bytes : 0;
  if (value < 1024) return `${Math.round(value)} B`;
  let scaled = value / 1024;
  let unit = 0;
  while (scaled >= 1024 && unit < UNITS.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  const decimals = scaled >= 100 ? 0 : scaled >= 10 ? 1 : 2;
  return `${scaled.toFixed(decimals)} ${UNITS[unit]}`;
}

// An update's date as a medium date; a text that is not a date is shown as it is.
export function updateDateText(date: string | null, locale: 'en-US' | 'zh-CN'): string {
  if (!date) return '';
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return date;
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(parsed);
}

// The vault box's "最近同步：" value.
export function lastSyncText(lastSync: string | null | undefined, locale: 'en-US' | 'zh-CN'): string {
  if (!lastSync) return '尚未同步';
  const parsed = new Date(lastSync);
  if (Number.isNaN(parsed.getTime())) return lastSync;
  return parsed.toLocaleString(locale);
}

// The question asked before switching away from a workspace whose writes still wait.
export function pendingSwitchQuestion(pending: number): string | null {
  if (pending <= 0) return null;
  return `当前仓库还有 ${pending} 项写入尚未完成。切换后它们会留在本机，直到重新打开当前仓库才会写入。仍要切换吗？`;
}

// The cause the back end names in a failed update step's context ("offline", "signature"…),
// or null when the failure names none.
export function updaterFailureCause(failure: unknown): string | null {
  if (failure === null || typeof failure !== 'object') return null;
  const context = (failure as { context?: unknown }).context;
  if (context === null || typeof context !== 'object') return null;
  const cause = (context as { cause?: unknown }).cause;
  return typeof cause === 'string' && cause !== '' ? cause : null;
}

const UPDATER_STEP_TEXTS: Record<UpdaterErrorKind, string> = {
  check: '更新服务暂未启用或暂时不可用。',
  download: '更新包下载或签名验证失败，请重新下载。',
  install: '更新安装失败，请重试或前往官网手动下载安装。',
  restart: '更新已安装，但暖邻无法自动重启。请手动退出并重新打开。',
};

// What failed, in plain words: the cause when the back end named one, else the step's text.
const UPDATER_CAUSE_TEXTS: Record<string, string> = {
  offline: '这台电脑没有连上网络，请联网后再试。',
  server_not_found: '找不到更新服务器，请稍后再试。',
  unreachable: '连不上更新服务器，请稍后再试。',
  timeout: '更新服务器长时间没有答复，请稍后再试。',
  certificate: '更新服务器的证书无法验证，已停止连接。',
  server_error: '更新服务器暂时不能提供更新，请稍后再试。',
  signature: '更新包的签名未通过验证，已删除，请重新下载。',
};

// The sentences of the note, each shown (and translated) by itself.
export function updaterFailureText(kind: UpdaterErrorKind, cause: string | null): string[] {
  const known = cause !== null && Object.prototype.hasOwnProperty.call(UPDATER_CAUSE_TEXTS, cause);
  if (!known) return [UPDATER_STEP_TEXTS[kind]];
  // A failed check names the failure alone; a failed download or installation says which step.
  return kind === 'check' ? [UPDATER_CAUSE_TEXTS[cause]] : [UPDATER_STEP_TEXTS[kind], UPDATER_CAUSE_TEXTS[cause]];
}

// One write waiting in the outbox, as "get_pending_operations" lists it: what the dialog reads.
export type PendingWrite = Pick<PendingOperation, 'operation_id' | 'entity_type' | 'action' | 'name' | 'failure'>;

const PENDING_KINDS: Record<string, string> = {
  person: '人物',
  organization: '组织',
  tag: '标签',
  relationship_type: '关系类型',
  relationshiptype: '关系类型',
  interaction: '往来',
  project: '项目',
  relationship: '关系',
  reminder: '提醒',
  archive: '档案',
  profile: '个人资料',
};

const PENDING_ACTIONS: Record<string, string> = { create: '新建', update: '修改', delete: '删除' };

// What the user knows a waiting write by: what it does ("修改人物") and the record's name as
// the user wrote it (none when the record has none), kept apart so that only the first is
// ever translated.
export function pendingWriteParts(write: Pick<PendingWrite, 'action' | 'entity_type' | 'name'>): {
  what: string;
  name: string | null;
} {
  const action = PENDING_ACTIONS[write.action] ?? '修改';
  const kind = PENDING_KINDS[write.entity_type] ?? write.entity_type;
  return { what: `${action}${kind}`, name: write.name ? write.name : null };
}
