// The 36 built-in cartoon avatars ("avatar-01" … "avatar-36"), offered as presets for a
// person's picture. The build emits each as assets/avatar-NN-<hash>.png.
const files = import.meta.glob<string>('./avatars/avatar-*.png', { eager: true, query: '?url', import: 'default' });

export interface BuiltinAvatar {
  id: string;
  number: string;
  label: string;
  url: string;
}

export const BUILTIN_AVATARS: readonly BuiltinAvatar[] = Object.keys(files)
  .sort()
  .map((path) => {
    const id = path.slice(path.lastIndexOf('/') + 1, -'.png'.length);
    const number = id.slice('avatar-'.length);
    return { id, number, label: `卡通头像 ${number}`, url: files[path] };
  });

export function builtinAvatar(id: string): BuiltinAvatar | undefined {
  return BUILTIN_AVATARS.find((avatar) => avatar.id === id);
}
