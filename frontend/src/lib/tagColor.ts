// A tag's own colour, made readable as the text of a chip tinted with that colour. Users pick
// any colour for a tag, and a light amber or a deep violet drawn as text on its own faint
// tint falls well below 4.5:1 in one theme or the other; so the text is the tag's colour
// moved toward black (light theme) or white (dark theme) just far enough to read. Pure
// functions, no DOM.
import type { CSSProperties } from 'react';

// The surfaces a chip sits on in each theme: white cards and the paper tones in the light
// theme; the dark theme's panels, from the shell's near black to the lighter raised panel.
export const CHIP_SURFACES = {
  light: ['#ffffff', '#fffefb', '#f7f4ee', '#f0ece4'],
  dark: ['#0b0f13', '#101419', '#151a20', '#1f2937'],
} as const;
// The tint's alpha as the hex suffix the chips use ("20" = 32/255) unless a chip names its own.
const DEFAULT_ALPHA = '20';
// A little above 4.5:1, so rounding and a surface between the listed ones still read.
const TARGET = 4.7;

type Rgb = [number, number, number];

// #rgb or #rrggbb as six digits in lower case; null for anything else.
export function fullHex(color: string | null | undefined): string | null {
  const value = (color ?? '').trim().toLowerCase();
  if (!/^#([0-9a-f]{3}|[0-9a-f]{6})$/.test(value)) return null;
  return value.length === 4 ? `#${[...value.slice(1)].map((c) => c + c).join('')}` : value;
}

function rgb(hex: string): Rgb {
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)) as Rgb;
}

function hex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
}

function mix(a: Rgb, b: Rgb, share: number): Rgb {
  return [0, 1, 2].map((i) => a[i] * (1 - share) + b[i] * share) as Rgb;
}

function luminance(color: Rgb): number {
  const [r, g, b] = color.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// `share` of colour b mixed into colour a, as CSS color-mix in sRGB draws it.
export function mixHex(a: string, b: string, share: number): string {
  return hex(mix(rgb(a), rgb(b), share));
}

export function contrast(a: string, b: string): number {
  const [x, y] = [luminance(rgb(a)), luminance(rgb(b))].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// The chip's background: the tag's colour at the tint's alpha over the surface.
export function tintOver(color: string, surface: string, alpha: string = DEFAULT_ALPHA): string {
  return hex(mix(rgb(surface), rgb(color), parseInt(alpha, 16) / 255));
}

// The text colour for a chip of this colour in the light or the dark theme: the colour itself
// when it reads on its tint over every surface of the theme, else moved toward black (light)
// or white (dark) just far enough that it does.
export function tagInk(color: string, theme: 'light' | 'dark', alpha: string = DEFAULT_ALPHA): string {
  const toward: Rgb = theme === 'light' ? [0, 0, 0] : [255, 255, 255];
  const backgrounds = CHIP_SURFACES[theme].map((surface) => tintOver(color, surface, alpha));
  for (let share = 0; share < 1; share += 0.04) {
    const ink = hex(mix(rgb(color), toward, share));
    if (backgrounds.every((background) => contrast(ink, background) >= TARGET)) return ink;
  }
  return hex(toward);
}

// Lists draw the same few tags on many rows: each colour's inks are worked out once.
const INKS = new Map<string, [string, string]>();

// The style of a chip tinted with a tag's colour, for the class "tag-tint" (the stylesheet
// picks the ink of the current theme); undefined when the colour is not a hex colour. With
// `borderAlpha` the chip also gets a border in a wash of the colour.
export function tagTint(
  color: string | null | undefined,
  alpha: string = DEFAULT_ALPHA,
  borderAlpha?: string,
): CSSProperties | undefined {
  const full = fullHex(color);
  if (!full) return undefined;
  const key = `${full}${alpha}`;
  let inks = INKS.get(key);
  if (!inks) {
    inks = [tagInk(full, 'light', alpha), tagInk(full, 'dark', alpha)];
    if (INKS.size >= 512) INKS.clear();
    INKS.set(key, inks);
  }
  return {
    '--tag-bg': `${full}${alpha}`,
    '--tag-ink': inks[0],
    '--tag-ink-dark': inks[1],
    ...(borderAlpha ? { borderColor: `${full}${borderAlpha}` } : {}),
  } as CSSProperties;
}
