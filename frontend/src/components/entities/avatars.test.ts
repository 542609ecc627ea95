import { describe, expect, it } from 'vitest';
import {
  avatarDataTooLarge,
  avatarIndex,
  BUILTIN_AVATARS,
  fitWithin,
  isAcceptedImageFile,
  normalizeAvatarValue,
  resolveAvatarImage,
  AVATAR_MAX_BYTES,
} from './avatars';

describe('BUILTIN_AVATARS', () => {
  it('numbers the 36 presets from 1', () => {
    expect(BUILTIN_AVATARS).toHaveLength(36);
    expect(BUILTIN_AVATARS[6]).toMatchObject({ id: 'cartoon-7', label: '卡通头像 7', value: 'preset:cartoon-7' });
    expect(BUILTIN_AVATARS[35].image).toMatch(/avatar-36/);
  });
});

describe('avatarIndex / resolveAvatarImage / normalizeAvatarValue', () => {
  const image = (n: number) => BUILTIN_AVATARS[n - 1].image;
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  const cases: { name: string; value: string | null; index: number; image: string | null; normalized: string }[] = [
    { name: 'empty', value: '', index: -1, image: null, normalized: '' },
    { name: 'null', value: null, index: -1, image: null, normalized: '' },
    { name: 'preset 1', value: 'preset:cartoon-1', index: 0, image: image(1), normalized: 'preset:cartoon-1' },
    { name: 'preset 36', value: 'preset:cartoon-36', index: 35, image: image(36), normalized: 'preset:cartoon-36' },
    {
      name: 'preset with a leading zero',
      value: 'preset:cartoon-07',
      index: 6,
      image: image(7),
      normalized: 'preset:cartoon-7',
    },
    // Out of range: not a preset, and not an inline image either, so nothing is loaded.
    { name: 'preset 37', value: 'preset:cartoon-37', index: 36, image: null, normalized: 'preset:cartoon-37' },
    { name: 'preset 0', value: 'preset:cartoon-0', index: -1, image: null, normalized: 'preset:cartoon-0' },
    { name: 'three digits', value: 'preset:cartoon-100', index: -1, image: null, normalized: 'preset:cartoon-100' },
    {
      name: 'older file name with a dot',
      value: 'avatar-05.png',
      index: 4,
      image: image(5),
      normalized: 'preset:cartoon-5',
    },
    {
      name: 'older hashed asset address',
      value: '/assets/avatar-12-Ab3d.png',
      index: 11,
      image: image(12),
      normalized: 'preset:cartoon-12',
    },
    { name: 'file name without separator', value: 'avatar-05', index: -1, image: null, normalized: 'avatar-05' },
    { name: 'uploaded data address', value: png, index: -1, image: png, normalized: png },
    {
      name: 'data address in capitals',
      value: 'DATA:IMAGE/JPEG;base64,/9j/',
      index: -1,
      image: 'DATA:IMAGE/JPEG;base64,/9j/',
      normalized: 'DATA:IMAGE/JPEG;base64,/9j/',
    },
    {
      name: 'remote address is never loaded',
      value: 'https://tracker.example/p.png',
      index: -1,
      image: null,
      normalized: 'https://tracker.example/p.png',
    },
    {
      name: 'protocol-relative address',
      value: '//tracker.example/p.png',
      index: -1,
      image: null,
      normalized: '//tracker.example/p.png',
    },
    {
      name: 'local file address',
      value: 'file:///etc/passwd',
      index: -1,
      image: null,
      normalized: 'file:///etc/passwd',
    },
    { name: 'script address', value: 'javascript:alert(1)', index: -1, image: null, normalized: 'javascript:alert(1)' },
    {
      name: 'data address of another type',
      value: 'data:text/html,<b>x</b>',
      index: -1,
      image: null,
      normalized: 'data:text/html,<b>x</b>',
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(avatarIndex(c.value)).toBe(c.index);
      expect(resolveAvatarImage(c.value)).toBe(c.image);
      expect(normalizeAvatarValue(c.value)).toBe(c.normalized);
    });
  }
});

describe('uploads', () => {
  const fits: { name: string; w: number; h: number; out: { width: number; height: number } }[] = [
    { name: 'phone photo, landscape', w: 4032, h: 3024, out: { width: 256, height: 192 } },
    { name: 'portrait', w: 1000, h: 2000, out: { width: 128, height: 256 } },
    { name: 'square exactly the limit', w: 256, h: 256, out: { width: 256, height: 256 } },
    { name: 'small image is not enlarged', w: 40, h: 30, out: { width: 40, height: 30 } },
    { name: 'a sliver keeps one pixel', w: 10000, h: 3, out: { width: 256, height: 1 } },
    { name: 'unknown size (an SVG without one)', w: 0, h: 0, out: { width: 256, height: 256 } },
  ];
  for (const c of fits) it(`fitWithin: ${c.name}`, () => expect(fitWithin(c.w, c.h)).toEqual(c.out));

  const files: { name: string; type: string; ok: boolean }[] = [
    { name: 'a.jpg', type: 'image/jpeg', ok: true },
    { name: 'scan', type: 'image/png', ok: true },
    { name: 'PHOTO.WEBP', type: '', ok: true },
    { name: 'icon.svg', type: '', ok: true },
    { name: 'IMG_0001.heic', type: '', ok: false },
    { name: 'notes.pdf', type: 'application/pdf', ok: false },
  ];
  for (const f of files)
    it(`accepts ${f.name} (${f.type || 'no type'}): ${f.ok}`, () => expect(isAcceptedImageFile(f)).toBe(f.ok));

  it('measures the stored text', () => {
    expect(avatarDataTooLarge('x'.repeat(AVATAR_MAX_BYTES))).toBe(false);
    expect(avatarDataTooLarge('x'.repeat(AVATAR_MAX_BYTES + 1))).toBe(true);
  });
});
