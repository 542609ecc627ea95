import { describe, expect, it } from 'vitest';
import { contrast, fullHex, tagInk, tagTint, tintOver } from './tagColor';

describe('tag chip ink', () => {
  // Colours users pick: light ones fail as text in the light theme, deep ones in the dark.
  const colours = ['#f59e0b', '#e11d48', '#7c3aed', '#fde047', '#1e3a8a', '#10b981', '#000000', '#ffffff', '#64748b'];
  it.each(colours)('%s reads at 4.5:1 or more on its own tint in both themes', (colour) => {
    expect(contrast(tagInk(colour, 'light'), tintOver(colour, '#fffefb'))).toBeGreaterThanOrEqual(4.5);
    expect(contrast(tagInk(colour, 'dark'), tintOver(colour, '#1f2937'))).toBeGreaterThanOrEqual(4.5);
    expect(contrast(tagInk(colour, 'dark'), tintOver(colour, '#101419'))).toBeGreaterThanOrEqual(4.5);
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
  });
});
