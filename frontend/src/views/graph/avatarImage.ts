// What a stored avatar value draws as in the graph: a built-in preset's image or an inline
// picture; any other address is never fetched.
import { BUILTIN_AVATARS } from '../../assets/avatars';

const PRESET_VALUE = /^preset:cartoon-(\d{1,2})$/;
const FILE_NAME_VALUE = /avatar-(\d{2})[-.]/;

export function resolveAvatarImage(value: string | null | undefined): string | null {
  const text = value ?? '';
  if (text === '') return null;
  const match = PRESET_VALUE.exec(text) ?? FILE_NAME_VALUE.exec(text);
  const index = match ? Number(match[1]) - 1 : -1;
  if (index >= 0 && index < BUILTIN_AVATARS.length) return BUILTIN_AVATARS[index].url;
  return /^data:image\//i.test(text) ? text : null;
}
