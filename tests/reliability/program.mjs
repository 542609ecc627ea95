// The real program in browser mode, for the reliability campaigns: started with folders
// of its own (XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME under one temporary home),
// reached through the loopback bridge exactly as the page reaches it, and ended with
// SIGKILL or SIGTERM by its own process id.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// Every program still running, so a failing campaign can end them (by their own ids).
const running = new Set();
export function killAll() {
  for (const program of running) program.child.kill('SIGKILL');
}

const ADDRESS = /^Kithward: (http:\/\/127\.0\.0\.1:\d+\/)#token=([0-9a-f]{64})$/m;

// A call that takes longer than this counts as a hang.
export const CALL_TIMEOUT_MS = 15_000;
const START_TIMEOUT_MS = 15_000;

export function userFolders(home) {
  return {
    HOME: path.join(home, 'home'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
  };
}

// One run of the program. `ready` resolves once the address is printed (or rejects when
// the program ends first); `exited` resolves with {code, signal}.
export class Program {
  constructor(binary, home) {
    this.binary = binary;
    this.env = { ...process.env, ...userFolders(home) };
    for (const dir of Object.values(userFolders(home))) fs.mkdirSync(dir, { recursive: true });
    this.child = spawn(binary, ['--headless'], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(this);
    this.child.once('exit', () => running.delete(this));
    this.pid = this.child.pid;
    this.stderr = '';
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.exited = new Promise((resolve) => {
      this.child.once('exit', (code, signal) => resolve({ code, signal }));
    });
    this.ready = new Promise((resolve, reject) => {
      let stdout = '';
      const timer = setTimeout(
        () => reject(new Error(`no address within ${START_TIMEOUT_MS} ms; stderr:\n${this.stderr}`)),
        START_TIMEOUT_MS,
      );
      this.child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const match = stdout.match(ADDRESS);
        if (match) {
          clearTimeout(timer);
          this.base = match[1];
          this.token = match[2];
          resolve(this);
        }
      });
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new ProgramEnded(`kithward ended before serving (${signal ?? code}); stderr:\n${this.stderr}`));
      });
    });
    // A rejection nobody waits for must not end the harness.
    this.ready.catch(() => {});
  }

  get alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // {ok:true, value} or {ok:false, error} as the bridge answers; {lost:true, reason} when
  // no answer came (the program died, or the connection broke); a call that gets no
  // answer within CALL_TIMEOUT_MS while the program lives throws a Hang.
  async invoke(cmd, args = {}) {
    let response;
    try {
      response = await fetch(`${this.base}__shell/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kithward-Token': this.token },
        body: JSON.stringify({ cmd, args }),
        signal: AbortSignal.timeout(CALL_TIMEOUT_MS),
      });
      const text = await response.text();
      return JSON.parse(text);
    } catch (error) {
      if (error?.name === 'TimeoutError' && this.alive) {
        throw new Hang(`${cmd} got no answer within ${CALL_TIMEOUT_MS} ms`);
      }
      return { lost: true, reason: String(error?.cause?.code ?? error?.message ?? error) };
    }
  }

  // Like invoke, but anything other than ok is a failure of the campaign.
  async call(cmd, args = {}) {
    const answer = await this.invoke(cmd, args);
    if (!answer.ok) throw new Error(`${cmd} ${JSON.stringify(args)} failed: ${JSON.stringify(answer)}`);
    return answer.value;
  }

  kill() {
    if (this.alive) this.child.kill('SIGKILL');
    return this.exited;
  }

  // The orderly end; a program that does not end within 10 s is killed and reported.
  async stop() {
    if (!this.alive) return this.exited;
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
    this.child.kill('SIGTERM');
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

export class ProgramEnded extends Error {}
export class Hang extends Error {}

// A small deterministic random source (mulberry32), so a failing campaign can be rerun
// with the seed it prints.
export function randomSource(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  if (index >= 0 && index + 1 < process.argv.length) return process.argv[index + 1];
  return fallback;
}
