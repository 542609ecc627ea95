// The workspace status as the page holds it, and the texts it shows for failures.

export interface WorkspaceStatus {
  configured: boolean;
  available: boolean;
  path: string | null;
  workspace_id: string | null;
  device_id: string;
  last_error: string | null;
  counts: Record<string, number>;
}

// Only exact booleans count as true; absent values become null, '' or {}.
export function normalizeWorkspaceStatus(raw: unknown): WorkspaceStatus {
  const r = (raw ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const counts: Record<string, number> = {};
  if (r.entity_counts && typeof r.entity_counts === 'object') {
    for (const [kind, n] of Object.entries(r.entity_counts as Record<string, unknown>)) {
      const count = Number(n);
      if (Number.isFinite(count)) counts[kind] = count;
    }
  }
  return {
    configured: r.configured === true,
    available: r.available === true,
    path: text(r.path),
    workspace_id: text(r.workspace_id),
    device_id: text(r.device_id) ?? '',
    last_error: text(r.last_error),
    counts,
  };
}

// The text of a failure: an error's message, a command error's message, a text as it is.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  try {
    return `未知错误类型：${JSON.stringify(error)}`;
  } catch {
    return `未知错误：${String(error)}`;
  }
}

// "parent/name" with one trailing separator of the parent dropped.
export function joinTarget(parent: string, name: string): string {
  return `${parent.replace(/[/\\]$/, '')}/${name}`;
}
