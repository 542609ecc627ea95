// What a stored avatar value stands for: one of the 36 built-in presets, an image the
// user uploaded (kept inline as a data address), or nothing. No other text is ever
// loaded as an image: a person file edited elsewhere must not make the page fetch
// anything from outside the machine.
import { BUILTIN_AVATARS as FILES } from '../../assets/avatars';

export interface AvatarPreset {
  id: string;
  label: string;
  value: string;
  image: string;
}

export const BUILTIN_AVATARS: readonly AvatarPreset[] = FILES.map((file, index) => ({
  id: `cartoon-${index + 1}`,
  label: `卡通头像 ${index + 1}`,
  value: `preset:cartoon-${index + 1}`,
  image: file.url,
}));

const PRESET_VALUE = /^preset:cartoon-(\d{1,2})$/;
// The built-in image's file name, as older files stored it (also inside a full address).
const FILE_NAME_VALUE = /avatar-(\d{2})[-.]/;

// The preset index (0-based) a stored value names, or -1.
export function avatarIndex(value: string | null | undefined): number {
  const text = value ?? '';
  const preset = PRESET_VALUE.exec(text);
  if (preset) return Number(preset[1]) - 1;
  const file = FILE_NAME_VALUE.exec(text);
  if (file) return Number(file[1]) - 1;
  return -1;
}

function inRange(index: number): boolean {
  return index >= 0 && index < BUILTIN_AVATARS.length;
}

// Only inline images are shown; a remote or local address is treated as no picture.
export function isInlineImage(value: string): boolean {
  return /^data:image\//i.test(value);
}

// The image to draw for a stored value, or null for the initial-letter circle.
export function resolveAvatarImage(value: string | null | undefined): string | null {
  const text = value ?? '';
  if (text === '') return null;
  const index = avatarIndex(text);
  if (inRange(index)) return BUILTIN_AVATARS[index].image;
  return isInlineImage(text) ? text : null;
}

// Forms keep the preset value, so an older file-name value selects its preset.
export function normalizeAvatarValue(value: string | null | undefined): string {
  const text = value ?? '';
  if (text === '') return '';
  const index = avatarIndex(text);
  return inRange(index) ? BUILTIN_AVATARS[index].value : text;
}

// --- uploads -----------------------------------------------------------------------------

export const AVATAR_MAX_EDGE = 256;
export const AVATAR_MAX_BYTES = 256 * 1024;
export const AVATAR_ACCEPT = 'image/*,.avif,.bmp,.gif,.jpg,.jpeg,.png,.svg,.webp';
export const AVATAR_FORMAT_MESSAGE = '请选择常见图片格式：JPG、PNG、WebP、GIF、SVG、AVIF 或 BMP。';
export const AVATAR_READ_MESSAGE = '头像读取失败，请换一张图片重试。';
export const AVATAR_TOO_LARGE_MESSAGE = '头像图片太大：缩小到 256×256 像素后仍超过 256 KB，请换一张图片。';

export function isAcceptedImageFile(file: { name: string; type: string }): boolean {
  if (file.type.startsWith('image/')) return true;
  return /\.(avif|bmp|gif|jpe?g|png|svg|webp)$/i.test(file.name);
}

// The size an image is drawn at: within max × max, aspect kept, never enlarged.
export function fitWithin(
  width: number,
  height: number,
  max: number = AVATAR_MAX_EDGE,
): { width: number; height: number } {
  if (!(width > 0) || !(height > 0)) return { width: max, height: max };
  const scale = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// The data address is what the person file stores, so its own length is what counts.
export function avatarDataTooLarge(dataUrl: string): boolean {
  return dataUrl.length > AVATAR_MAX_BYTES;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error(AVATAR_READ_MESSAGE));
    reader.onerror = () => reject(new Error(AVATAR_READ_MESSAGE));
    reader.readAsDataURL(file);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(AVATAR_READ_MESSAGE));
    image.src = src;
  });
}

// Turns a chosen file into the avatar's data address: drawn at most 256 × 256 pixels,
// as PNG when that stays small (keeps transparency), else as JPEG. Rejects with the
// message to show.
export async function prepareAvatarUpload(file: File): Promise<string> {
  if (!isAcceptedImageFile(file)) throw new Error(AVATAR_FORMAT_MESSAGE);
  const original = await readAsDataUrl(file);
  const image = await loadImage(original);
  const size = fitWithin(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error(AVATAR_READ_MESSAGE);
  let scaled: string;
  try {
    context.drawImage(image, 0, 0, size.width, size.height);
    scaled = canvas.toDataURL('image/png');
    if (avatarDataTooLarge(scaled)) {
      // JPEG has no transparency: paint a white ground under the picture first.
      context.globalCompositeOperation = 'destination-over';
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, size.width, size.height);
      scaled = canvas.toDataURL('image/jpeg', 0.88);
    }
  } catch {
    // A picture the browser will not export (a tainted canvas) cannot become an avatar.
    throw new Error(AVATAR_READ_MESSAGE);
  }
  if (!isInlineImage(scaled)) throw new Error(AVATAR_READ_MESSAGE);
  if (avatarDataTooLarge(scaled)) throw new Error(AVATAR_TOO_LARGE_MESSAGE);
  return scaled;
}
