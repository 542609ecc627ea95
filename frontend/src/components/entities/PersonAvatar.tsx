// The round picture of a person everywhere in the page: the stored avatar when it is a
// preset or an inline image, else the first character of the name on a blue ground.
import { useState } from 'react';
import { User } from 'lucide-react';
import { resolveAvatarImage } from './avatars';

export type AvatarSize = 'sm' | 'md' | 'lg';

const SIZE_CLASS: Record<AvatarSize, string> = {
  sm: 'h-9 w-9 text-sm',
  md: 'h-12 w-12 text-base',
  lg: 'h-16 w-16 text-xl',
};

export function PersonAvatar({
  name,
  avatar,
  size = 'md',
  selected = false,
}: {
  name?: string | null;
  avatar?: string | null;
  size?: AvatarSize;
  selected?: boolean;
}) {
  const image = resolveAvatarImage(avatar);
  // An image that fails to load falls back to the initial instead of a broken icon.
  const [failed, setFailed] = useState<string | null>(null);
  const ring = selected
    ? 'border-2 border-blue-500 ring-4 ring-blue-100 dark:ring-blue-500/30'
    : 'border-2 border-white dark:border-[#1A2027]';
  const base = `person-avatar inline-flex shrink-0 items-center justify-center overflow-hidden rounded-full ${SIZE_CLASS[size]} ${ring}`;
  const label = name ?? '';
  if (image !== null && failed !== image) {
    return (
      <img
        src={image}
        alt={`${label} 头像`}
        className={`${base} object-cover`}
        onError={() => setFailed(image)}
        draggable={false}
      />
    );
  }
  const initial = Array.from(label.trim())[0];
  return (
    <span
      className={`${base} bg-gradient-to-br from-blue-400 to-blue-600 font-semibold text-white`}
      aria-hidden={initial ? undefined : true}
      translate="no"
    >
      {initial ?? <User className="h-1/2 w-1/2" />}
    </span>
  );
}
