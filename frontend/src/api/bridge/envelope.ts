// The bridge's answer to one call, as the program sends it over HTTP, and what it means.

export const TOKEN_HEADER = 'X-Kithward-Token';
// How a call that never reached the program rejects (the program stopped or restarts).
export const UNREACHABLE_PREFIX = 'the shell cannot be reached';

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

// Turns the bridge's answer into the call's outcome. {"ok":true,"value":V} resolves with
// V and {"ok":false,"error":E} rejects with E unchanged; any other answer (a refusal of the
// bridge itself, a server that went away) rejects with a text.
export function decodeReply(status: number, body: string): Outcome {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { ok: false, error: body.trim() || `HTTP ${status}` };
  }
  if (parsed !== null && typeof parsed === 'object' && 'ok' in parsed) {
    const reply = parsed as { ok: unknown; value?: unknown; error?: unknown };
    if (reply.ok === true) return { ok: true, value: reply.value ?? null };
    if (reply.ok === false) return { ok: false, error: reply.error ?? null };
  }
  return { ok: false, error: `unexpected answer from the shell (HTTP ${status})` };
}
