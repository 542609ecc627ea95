// The command table as the back end prints it (Commands in ./records.generated): what each
// command takes and what the page receives from it.
import type { AppWarning, Commands } from './records.generated';

export type CommandName = keyof Commands;

// The arguments of a command, by key.
export type Args<C extends CommandName> = Commands[C]['args'];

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
