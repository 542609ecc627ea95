// The workspace calls and the page's normalised workspace status. These go through the
// raw invoke: a command failure reaches the caller as the plain object the back end sent
// ({code, message, retryable, context?}), a refusal of the shell as its text.
import { currentBridge } from './bridge/bridge';
import { pickFolder } from './bridge';
import { callCommand, invokeCommand, OUTSIDE_SHELL_MESSAGE, unwrapMutationResult } from './client';
import type { Reply } from './commands';
import type { WorkspacePreview, WorkspaceStatusResponse } from './records.generated';

export { pickFolder };

// The back end's status as the page holds it: its counts under `counts`, and the pending
// count and last sync time a status may carry (0 and null when it does not).
export type WorkspaceStatus = Omit<WorkspaceStatusResponse, 'entity_counts'> & {
  pending_count: number;
  last_sync_at: string | null;
  counts?: WorkspaceStatusResponse['entity_counts'];
};

export type { WorkspacePreview };

// Only exact booleans count as true; absent values become null, '' or 0.
export function normalizeWorkspaceStatus(raw: unknown): WorkspaceStatus {
  const r = (raw !== null && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const pending = r.pending_count === undefined || r.pending_count === null ? 0 : Number(r.pending_count);
  const status: WorkspaceStatus = {
    configured: r.configured === true,
    available: r.available === true,
    path: text(r.path),
    workspace_id: text(r.workspace_id),
    device_id: text(r.device_id) ?? '',
    pending_count: Number.isFinite(pending) ? pending : 0,
    last_sync_at: text(r.last_sync_at),
    last_error: text(r.last_error),
  };
  if (r.entity_counts !== null && typeof r.entity_counts === 'object') {
    status.counts = r.entity_counts as Record<string, number>;
  }
  return status;
}

export async function getWorkspaceStatus(): Promise<WorkspaceStatus> {
  if (currentBridge() === undefined) throw new Error(OUTSIDE_SHELL_MESSAGE);
  return normalizeWorkspaceStatus(await invokeCommand('get_workspace_status'));
}

export function previewWorkspace(path: string): Promise<WorkspacePreview> {
  return invokeCommand('preview_workspace', { path });
}

export async function createWorkspace(parentPath: string, name: string): Promise<WorkspaceStatus> {
  return normalizeWorkspaceStatus(unwrapMutationResult(await invokeCommand('create_workspace', { parentPath, name })));
}

export async function openWorkspace(path: string): Promise<WorkspaceStatus> {
  return normalizeWorkspaceStatus(unwrapMutationResult(await invokeCommand('open_workspace', { path })));
}

export async function initializeWorkspace(path: string): Promise<WorkspaceStatus> {
  return normalizeWorkspaceStatus(unwrapMutationResult(await invokeCommand('initialize_workspace', { path })));
}

export async function rescanWorkspace(): Promise<WorkspaceStatus> {
  return normalizeWorkspaceStatus(await invokeCommand('rescan_workspace'));
}

// Rejects with the back end's plain text.
export async function openWorkspaceInFinder(path: string): Promise<void> {
  await invokeCommand('open_workspace_in_finder', { path });
}

// Outbox and scan reports of the open workspace; these fail as command errors.
export function getPendingOperations(): Promise<Reply<'get_pending_operations'>> {
  return callCommand('get_pending_operations');
}

export function retryPendingOperations(): Promise<Reply<'retry_pending_operations'>> {
  return callCommand('retry_pending_operations');
}

// The user gives one queued write up: it leaves the outbox unwritten.
export async function discardPendingOperation(operationId: string): Promise<void> {
  await callCommand('discard_pending_operation', { operationId });
}

export function getWorkspaceDiagnostics(): Promise<Reply<'get_workspace_diagnostics'>> {
  return callCommand('get_workspace_diagnostics');
}
