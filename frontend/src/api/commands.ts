// The command table as the back end prints it (Commands in ./records.generated): what each
// command takes and what the page receives from it. The callers in ./client take a command's
// name and derive its arguments and reply from here, so no caller names a reply's shape.
import type { AppWarning, Commands } from './records.generated';

export type CommandName = keyof Commands;

// The arguments of a command, by key.
export type Args<C extends CommandName> = Commands[C]['args'];

// The arguments as a caller passes them: left out when the command takes none or only
// optional ones.
export type ArgsParameter<C extends CommandName> =
  Record<string, never> extends Args<C> ? [args?: Args<C>] : [args: Args<C>];

// The payload a command reads from its "payload" argument (the path caller's body).
export type PayloadOf<C extends CommandName> = Args<C> extends { payload?: infer P } ? P : never;

// The filters a list command reads from its "query" argument.
export type QueryOf<C extends CommandName> = NonNullable<Args<C> extends { query?: infer Q } ? Q : never>;

// A command's reply as it comes, a write envelope whole.
export type Answer<C extends CommandName> = Commands[C]['reply'];

// What a wrapper answers: a write envelope's data (the callers unwrap it), any other reply
// as it comes.
export type Reply<C extends CommandName> = Commands[C]['reply'] extends {
  data: infer D;
  persistence: unknown;
  warnings: AppWarning[];
}
  ? D
  : Commands[C]['reply'];

// An update the shell found; `rid` is its handle until it is closed.
export interface FoundUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

// The desktop shell's own commands the page calls (app/shell/plugins.cpp and
// app/updater/plugin.cpp), which answer no described record: their arguments and answers.
export interface ShellCommands {
  'plugin:window|set_title': { args: { label: string; value: string }; reply: null };
  'plugin:app|version': { args: Record<string, never>; reply: string };
  'plugin:opener|open_url': { args: { url: string; with?: string }; reply: null };
  'plugin:updater|check': { args: { timeout: number }; reply: FoundUpdate | null };
  'plugin:updater|download': { args: { rid: number; onEvent: string; timeout: number }; reply: null };
  'plugin:updater|install': { args: { rid: number }; reply: null };
  'plugin:resources|close': { args: { rid: number }; reply: null };
  'plugin:process|restart': { args: Record<string, never>; reply: null };
}
