import { describe, expect, it } from 'vitest';
import {
  buildCardSvg,
  cardFileName,
  cardInitial,
  publicCardArgument,
  randomCardId,
  type CardSvgInput,
} from './cardRules';

function parse(svg: string): Document {
  return new DOMParser().parseFromString(svg, 'image/svg+xml');
}

function elementNames(doc: Document): string[] {
  return Array.from(doc.getElementsByTagName('*'), (e) => e.localName);
}

function textAt(doc: Document, y: number): string | null {
  const found = Array.from(doc.getElementsByTagName('text')).find((e) => e.getAttribute('y') === String(y));
  return found ? found.textContent : null;
}

const full: CardSvgInput = {
  name: 'Ann Lee',
  organization: 'Acme',
  phone: '123',
  email: 'ann@example.com',
  wechat: 'annlee',
  city: '杭州',
  variant: 'classic',
  language: 'zh-CN',
};

describe('buildCardSvg with hostile texts', () => {
  const templateNames = elementNames(parse(buildCardSvg(full)));
  const hostile = [
    'Tom & Jerry',
    '<script>alert(1)</script>',
    '</text><script>alert(1)</script><text>',
    '"quoted" \'single\'',
    ']]><![CDATA[x',
    '<!-- comment -->',
    '&amp; &lt; &#x3c; &nbsp;',
    '<?xml-stylesheet href="evil.css"?>',
    '<foreignObject><iframe src="https://example.com"/></foreignObject>',
    'bell\u0007 nul\u0000 esc\u001b',
    'lone \ud800 surrogate \ufffe',
    '𝒜 emoji 👩‍👩‍👧',
  ];
  it.each(hostile)('%s stays text in every field', (value) => {
    const svg = buildCardSvg({
      ...full,
      name: value,
      organization: value,
      phone: value,
      email: value,
      wechat: value,
      city: value,
    });
    const doc = parse(svg);
    expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
    expect(doc.documentElement.localName).toBe('svg');
    expect(elementNames(doc)).toEqual(templateNames);
    // Only what XML cannot carry at all is dropped; the rest comes back unchanged.
    // eslint-disable-next-line no-control-regex
    const kept = value.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ud800-\udfff\ufffe\uffff]/gu, '');
    expect(textAt(doc, 38)).toBe(kept);
    for (const y of [85, 118, 136, 154, 172]) expect(textAt(doc, y)).toBe(kept);
  });
});

describe('buildCardSvg layout', () => {
  it('leaves missing values out and keeps the others in their places', () => {
    const doc = parse(buildCardSvg({ name: 'ann', email: 'a@b.c', variant: 'minimal' }));
    expect(textAt(doc, 85)).toBeNull();
    expect(textAt(doc, 118)).toBeNull();
    expect(textAt(doc, 136)).toBe('a@b.c');
    expect(textAt(doc, 44)).toBe('A');
    expect(doc.querySelector('rect')!.getAttribute('fill')).toBe('#ffffff');
  });

  it.each([
    ['creative', '#f0f4ee'],
    ['minimal', '#ffffff'],
    ['classic', '#fffefb'],
    [undefined, '#fffefb'],
  ] as const)('variant %s fills %s', (variant, fill) => {
    const doc = parse(buildCardSvg({ name: 'x', variant }));
    expect(doc.querySelector('rect')!.getAttribute('fill')).toBe(fill);
    expect(doc.documentElement.getAttribute('width')).toBe('340');
    expect(doc.documentElement.getAttribute('height')).toBe('240');
  });

  it.each([
    ['en', 'Kithward'],
    ['zh-CN', '暖邻'],
  ])('brand in %s is %s', (language, brand) => {
    expect(textAt(parse(buildCardSvg({ name: 'x', language })), 218)).toBe(brand);
  });

  it.each([
    ['ann', 'A'],
    ['  林一', '林'],
    ['𝒜bc', '𝒜'],
    ['', ''],
  ])('initial of %j is %j', (name, initial) => {
    expect(cardInitial(name)).toBe(initial);
  });
});

describe('file names and the QR argument', () => {
  it.each([
    ['Ann Lee', '_card.svg', 'Ann_Lee_card.svg'],
    ['Ann Lee', '_kithward_qr.svg', 'Ann_Lee_kithward_qr.svg'],
    ['Ann \t  Lee', '_card.svg', 'Ann_Lee_card.svg'],
    ['林一', '_kithward_qr.svg', '林一_kithward_qr.svg'],
  ])('%j + %s → %s', (name, suffix, file) => {
    expect(cardFileName(name, suffix)).toBe(file);
  });

  it('sends every empty optional text as null and keeps the card id', () => {
    const id = randomCardId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(
      publicCardArgument({ name: 'Ann', title: '', organization: undefined, phone: null, email: 'a@b.c' }, id),
    ).toEqual({
      version: 1,
      card_id: id,
      name: 'Ann',
      title: null,
      organization: null,
      phone: null,
      email: 'a@b.c',
      wechat: null,
    });
  });
});
