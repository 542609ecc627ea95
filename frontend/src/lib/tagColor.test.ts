import { describe, expect, it } from 'vitest';
import { CHIP_SURFACES, contrast, fullHex, tagInk, tagTint, tintOver } from './tagColor';

// Every colour a user may pick: a grid over the hues at several lightnesses and saturations,
// the greys, and the colours of the colour picker's corners.
function hsl(h: number, s: number, l: number): string {
  const a = s * Math.min(l, 1 - l);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return `#${[0, 8, 4].map((n) => channel(n).toString(16).padStart(2, '0')).join('')}`;
}
const PICKED = [
  '#f59e0b',
  '#e11d48',
  '#7c3aed',
  '#fde047',
  '#1e3a8a',
  '#10b981',
  '#000000',
  '#ffffff',
  '#64748b',
  '#ff0000',
  '#00ff00',
  '#0000ff',
  '#ffff00',
  '#00ffff',
  '#ff00ff',
  '#808080',
  '#2563eb',
  '#16a34a',
];
const GRID: string[] = [];
for (let h = 0; h < 360; h += 20)
  for (const s of [0.35, 1]) for (const l of [0.15, 0.3, 0.45, 0.6, 0.75, 0.9]) GRID.push(hsl(h, s, l));
const COLOURS = [...new Set([...PICKED, ...GRID])];

describe('tag chip ink', () => {
  // Light colours fail as text in the light theme, deep ones in the dark; at every alpha the
  // chips use and on every surface of the theme the derived ink reads at 4.5:1.
  const cases = (['light', 'dark'] as const).flatMap((theme) =>
    ['16', '18', '20'].flatMap((alpha) => CHIP_SURFACES[theme].map((surface) => ({ theme, alpha, surface }))),
  );
  it.each(cases)('$theme theme, alpha $alpha, on $surface: every colour reads', ({ theme, alpha, surface }) => {
    const failing = COLOURS.filter(
      (colour) => contrast(tagInk(colour, theme, alpha), tintOver(colour, surface, alpha)) < 4.5,
    );
    expect(failing).toEqual([]);
  });

  it('covers many colours', () => {
    expect(COLOURS.length).toBeGreaterThan(200);
  });

  it('keeps a colour that already reads as it is', () => {
    expect(tagInk('#1e3a8a', 'light')).toBe('#1e3a8a');
    expect(tagInk('#fde047', 'dark')).toBe('#fde047');
  });

  it.each([
    ['#abc', '#aabbcc'],
    ['#A1B2C3', '#a1b2c3'],
    [' #a1b2c3 ', '#a1b2c3'],
    ['red', null],
    ['#abcd', null],
    ['', null],
    [null, null],
  ])('fullHex(%j) is %j', (input, expected) => {
    expect(fullHex(input)).toBe(expected);
  });

  it('gives no style for a colour that is not hex', () => {
    expect(tagTint('blue')).toBeUndefined();
    expect(tagTint('#abc')).toMatchObject({ '--tag-bg': '#aabbcc20' });
    expect(tagTint('#abc', '18')).toMatchObject({ '--tag-bg': '#aabbcc18' });
    expect(tagTint('#abc', '16', '30')).toMatchObject({ '--tag-bg': '#aabbcc16', borderColor: '#aabbcc30' });
  });
});
