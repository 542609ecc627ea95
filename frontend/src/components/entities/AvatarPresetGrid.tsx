// The grid of built-in avatars to choose from; the chosen one is pressed and ringed. Each
// picker gives its own sizes: the grid's columns, the button's frame and the image's fit.
import { BUILTIN_AVATARS } from './avatars';

export interface AvatarGridLooks {
  grid: string;
  // The button's classes before its border; `idle` is the border of one not chosen.
  button: string;
  idle: string;
  image: string;
  // The person editor's images are not dragged out of the dialog.
  fixedImages?: boolean;
}

export function AvatarPresetGrid({
  value,
  onChoose,
  looks,
}: {
  value: string;
  onChoose: (value: string) => void;
  looks: AvatarGridLooks;
}) {
  return (
    <div className={looks.grid}>
      {BUILTIN_AVATARS.map((avatar) => (
        <button
          key={avatar.id}
          type="button"
          aria-label={avatar.label}
          aria-pressed={avatar.value === value}
          className={`${looks.button} ${avatar.value === value ? 'border-blue-500 ring-4 ring-blue-100' : looks.idle}`}
          onClick={() => onChoose(avatar.value)}
        >
          <img src={avatar.image} alt="" className={looks.image} draggable={looks.fixedImages ? false : undefined} />
        </button>
      ))}
    </div>
  );
}
