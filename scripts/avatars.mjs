#!/usr/bin/env node
// Draws the 36 built-in avatars: head-and-shoulders cartoon portraits on plain coloured
// grounds, 256 x 256. Numbers 01 to 12 stand on a round ground with transparent corners,
// 13 to 36 on a full square ground and are written without an alpha channel.
//
// Every portrait is put together from a small set of parts (face, hair, skin tone,
// clothing, accessories) chosen by the avatar's number through a fixed-seed generator, so
// running this again draws exactly the same pictures. The PNGs are committed; run this
// only after changing the drawing.
//   node scripts/avatars.mjs [--svg-only]
// Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert (for dropping the
// alpha channel of the opaque ones).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const outDir = path.join(root, 'frontend', 'src', 'assets', 'avatars');
const COUNT = 36;
const ROUND_GROUND = 12;

// Small deterministic generator (mulberry32); the seed fixes every picture.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SKIN = [
  { base: '#fde0cb', shade: '#eec3a6' },
  { base: '#f5cfa8', shade: '#e2b184' },
  { base: '#e8b98a', shade: '#d29c69' },
  { base: '#d49a6a', shade: '#b97f50' },
  { base: '#b57a4d', shade: '#99623a' },
  { base: '#8c5a36', shade: '#734628' },
  { base: '#6b4226', shade: '#55331c' },
  { base: '#f3d2b6', shade: '#dcb494' },
];
const HAIR = ['#1f1b18', '#3b2416', '#6b3f22', '#9a5a2c', '#c98b3c', '#e2c074', '#8d8f93', '#e4e1da', '#a8432a', '#2b2f3a', '#5a3a5e', '#1f1b18', '#3b2416', '#6b3f22', '#4a2a1c'];
const GROUND = ['#cfe8dc', '#f6dcc1', '#d9e3f6', '#f5d5dc', '#e6dff5', '#fbecb7', '#d4eef0', '#e9e2d4', '#c9dcc4', '#f2cdb9', '#d7d9e8', '#ecd8ee'];
const CLOTHES = ['#2f6f5e', '#3f5ea8', '#c0563f', '#e0a73a', '#6c4b9e', '#2d3a4a', '#d76a8c', '#3e8ed0', '#7a8b3c', '#b5483b', '#4c6b80', '#e07b39', '#5d5d66', '#1f8a70'];

const HAIR_STYLES = ['short', 'side', 'curly', 'buzz', 'bob', 'long', 'bun', 'ponytail', 'afro', 'spiky', 'bald', 'wavy'];
const OUTFITS = ['crew', 'collar', 'hoodie', 'turtleneck', 'jacket', 'vneck'];
const MOUTHS = ['smile', 'grin', 'small', 'open'];
const EYES = ['dots', 'round', 'happy'];

// Head geometry shared by every part.
const H = { cx: 128, cy: 112, rx: 44, ry: 52 };

function shade(hex, amount) {
  const n = parseInt(hex.slice(1), 16);
  const ch = (v) => Math.max(0, Math.min(255, Math.round(v + amount * 255)));
  const r = ch((n >> 16) & 255);
  const g = ch((n >> 8) & 255);
  const b = ch(n & 255);
  return `#${((r << 16) | (g << 8) | b).toString(16).padStart(6, '0')}`;
}

function hairBack(style, color) {
  switch (style) {
    case 'bob':
      return `<path d="M 74 112 C 70 64 96 48 128 48 C 160 48 186 64 182 112 L 184 168 C 170 176 150 172 146 164 L 110 164 C 106 172 86 176 72 168 Z" fill="${color}"/>`;
    case 'long':
      return `<path d="M 76 110 C 70 60 98 46 128 46 C 158 46 186 60 180 110 L 188 214 C 170 224 150 220 148 206 L 108 206 C 106 220 86 224 68 214 Z" fill="${color}"/>`;
    case 'wavy':
      return `<path d="M 76 108 C 70 58 100 46 128 46 C 156 46 186 58 180 108 C 192 126 178 140 188 158 C 196 176 178 190 184 204 C 166 214 152 200 148 190 L 108 190 C 104 200 90 214 72 204 C 78 190 60 176 68 158 C 78 140 64 126 76 108 Z" fill="${color}"/>`;
    case 'ponytail':
      return `<path d="M 170 84 C 204 86 214 124 200 168 C 194 186 186 196 178 204 C 182 180 184 150 172 124 Z" fill="${color}"/>`;
    case 'bun':
      return `<circle cx="128" cy="48" r="22" fill="${color}"/>`;
    case 'afro':
      return `<circle cx="128" cy="98" r="70" fill="${color}"/><circle cx="72" cy="132" r="22" fill="${color}"/><circle cx="184" cy="132" r="22" fill="${color}"/>`;
    default:
      return '';
  }
}

function hairFront(style, color, rand) {
  const dark = shade(color, -0.06);
  switch (style) {
    case 'short':
      return `<path d="M 82 114 C 76 64 100 50 128 50 C 158 50 182 62 174 114 C 170 96 162 84 152 78 C 138 88 110 90 94 82 C 88 92 84 102 82 114 Z" fill="${color}"/>`;
    case 'side':
      return `<path d="M 82 116 C 74 62 104 48 132 50 C 162 52 182 68 174 112 C 168 92 156 80 142 76 C 124 92 98 96 88 98 C 85 104 83 110 82 116 Z" fill="${color}"/><path d="M 142 76 C 130 84 118 88 104 90" stroke="${dark}" stroke-width="3" fill="none" stroke-linecap="round"/>`;
    case 'curly': {
      let out = '';
      for (let i = 0; i <= 10; i += 1) {
        const a = Math.PI + (i / 10) * Math.PI;
        const x = 128 + Math.cos(a) * 46;
        const y = 104 + Math.sin(a) * 50;
        out += `<circle cx="${x.toFixed(1)}" cy="${y.toFixed(1)}" r="${(13 + rand() * 4).toFixed(1)}" fill="${color}"/>`;
      }
      return `${out}<circle cx="112" cy="66" r="16" fill="${color}"/><circle cx="144" cy="66" r="16" fill="${color}"/><circle cx="128" cy="58" r="16" fill="${color}"/>`;
    }
    case 'buzz':
      return `<path d="M 85 104 C 84 68 104 58 128 58 C 152 58 172 68 171 104 C 166 88 150 80 128 80 C 106 80 90 88 85 104 Z" fill="${color}" opacity="0.9"/>`;
    case 'bob':
      return `<path d="M 82 110 C 78 66 100 54 128 54 C 156 54 178 66 174 110 L 172 96 C 150 94 112 94 84 96 Z" fill="${color}"/>`;
    case 'long':
      return `<path d="M 84 120 C 80 66 104 52 128 52 C 152 52 176 66 172 120 C 166 96 150 80 128 70 C 106 80 90 96 84 120 Z" fill="${color}"/>`;
    case 'wavy':
      return `<path d="M 84 118 C 78 66 104 52 128 52 C 156 52 180 66 172 118 C 160 90 138 84 122 80 C 110 92 96 100 84 118 Z" fill="${color}"/>`;
    case 'bun':
      return `<path d="M 84 108 C 80 68 104 58 128 58 C 152 58 176 68 172 108 C 164 88 148 80 128 80 C 108 80 92 88 84 108 Z" fill="${color}"/>`;
    case 'ponytail':
      return `<path d="M 84 110 C 80 66 104 54 128 54 C 152 54 178 66 172 110 C 164 88 146 80 128 82 C 110 84 92 92 84 110 Z" fill="${color}"/>`;
    case 'afro':
      return `<path d="M 86 96 C 96 76 112 72 128 72 C 144 72 160 76 170 96 C 160 86 146 84 128 84 C 110 84 96 86 86 96 Z" fill="${color}"/>`;
    case 'spiky': {
      const points = [];
      for (let i = 0; i <= 8; i += 1) {
        const x = 84 + i * 11;
        const y = i % 2 === 0 ? 72 - rand() * 4 : 44 + rand() * 8;
        points.push(`${x.toFixed(1)} ${y.toFixed(1)}`);
      }
      return `<path d="M 82 112 C 80 90 82 80 84 72 L ${points.join(' L ')} L 172 72 C 174 84 176 96 174 112 C 166 92 150 84 128 84 C 106 84 90 92 82 112 Z" fill="${color}"/>`;
    }
    case 'bald':
      return `<path d="M 84 118 C 84 104 88 98 92 96 L 92 122 Z M 172 118 C 172 104 168 98 164 96 L 164 122 Z" fill="${color}"/>`;
    default:
      return '';
  }
}

function outfit(kind, color, skin) {
  const dark = shade(color, -0.12);
  const light = shade(color, 0.12);
  const body = `<path d="M 24 256 C 24 206 64 182 128 182 C 192 182 232 206 232 256 Z" fill="${color}"/>`;
  switch (kind) {
    case 'crew':
      return `${body}<path d="M 104 184 C 110 198 146 198 152 184" stroke="${dark}" stroke-width="6" fill="none" stroke-linecap="round"/>`;
    case 'vneck':
      return `${body}<path d="M 106 183 L 128 214 L 150 183 Z" fill="${skin.base}"/><path d="M 104 182 L 128 216 L 152 182" stroke="${dark}" stroke-width="5" fill="none" stroke-linejoin="round"/>`;
    case 'collar':
      return `${body}<path d="M 108 184 L 128 204 L 148 184 Z" fill="${skin.base}"/><path d="M 106 180 L 126 206 L 112 214 L 96 190 Z M 150 180 L 130 206 L 144 214 L 160 190 Z" fill="#f8f6f1"/><circle cx="128" cy="226" r="3" fill="${dark}"/><circle cx="128" cy="244" r="3" fill="${dark}"/>`;
    case 'hoodie':
      return `${body}<path d="M 84 196 C 90 176 110 170 128 172 C 146 170 166 176 172 196 C 160 188 146 186 128 196 C 110 186 96 188 84 196 Z" fill="${dark}"/><path d="M 116 200 L 114 236 M 140 200 L 142 236" stroke="${light}" stroke-width="4" stroke-linecap="round"/>`;
    case 'turtleneck':
      return `${body}<rect x="104" y="166" width="48" height="30" rx="12" fill="${dark}"/><path d="M 108 176 H 148 M 108 186 H 148" stroke="${shade(color, -0.2)}" stroke-width="2"/>`;
    case 'jacket':
      return `<path d="M 24 256 C 24 206 64 182 128 182 C 192 182 232 206 232 256 Z" fill="#f8f6f1"/><path d="M 24 256 C 24 206 64 182 108 182 L 128 256 Z M 232 256 C 232 206 192 182 148 182 L 128 256 Z" fill="${color}"/><path d="M 108 182 L 96 204 L 116 214 L 128 256 M 148 182 L 160 204 L 140 214 L 128 256" stroke="${dark}" stroke-width="4" fill="none" stroke-linejoin="round"/>`;
    default:
      return body;
  }
}

function eyes(kind, hairColor) {
  const ink = '#2a211d';
  const brow = shade(hairColor, -0.1);
  const brows = `<path d="M 101 98 Q 111 92 121 97 M 135 97 Q 145 92 155 98" stroke="${brow}" stroke-width="4" fill="none" stroke-linecap="round"/>`;
  switch (kind) {
    case 'round':
      return `${brows}<ellipse cx="111" cy="114" rx="7" ry="8" fill="#fff"/><ellipse cx="145" cy="114" rx="7" ry="8" fill="#fff"/><circle cx="112" cy="115" r="4" fill="${ink}"/><circle cx="146" cy="115" r="4" fill="${ink}"/><circle cx="113.5" cy="113.5" r="1.3" fill="#fff"/><circle cx="147.5" cy="113.5" r="1.3" fill="#fff"/>`;
    case 'happy':
      return `${brows}<path d="M 104 116 Q 111 108 118 116 M 138 116 Q 145 108 152 116" stroke="${ink}" stroke-width="3.5" fill="none" stroke-linecap="round"/>`;
    default:
      return `${brows}<ellipse cx="111" cy="114" rx="4.5" ry="5.5" fill="${ink}"/><ellipse cx="145" cy="114" rx="4.5" ry="5.5" fill="${ink}"/><circle cx="112.5" cy="112.5" r="1.4" fill="#fff"/><circle cx="146.5" cy="112.5" r="1.4" fill="#fff"/>`;
  }
}

function mouth(kind) {
  const ink = '#5a2a24';
  switch (kind) {
    case 'grin':
      return `<path d="M 113 140 Q 128 156 143 140 Z" fill="#fff" stroke="${ink}" stroke-width="3" stroke-linejoin="round"/>`;
    case 'small':
      return `<path d="M 120 143 Q 128 148 136 143" stroke="${ink}" stroke-width="3" fill="none" stroke-linecap="round"/>`;
    case 'open':
      return `<path d="M 116 140 Q 128 158 140 140 Q 128 144 116 140 Z" fill="${ink}"/><path d="M 121 148 Q 128 153 135 148" stroke="#e57373" stroke-width="3" fill="none" stroke-linecap="round"/>`;
    default:
      return `<path d="M 114 140 Q 128 152 142 140" stroke="${ink}" stroke-width="3.5" fill="none" stroke-linecap="round"/>`;
  }
}

function portrait(n) {
  const rand = generator(0x4b17 + n * 7919);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  // Skin, hair style and outfit walk through their lists with different steps, so
  // neighbouring numbers never share them and every option appears.
  const skin = SKIN[(n * 3) % SKIN.length];
  const style = HAIR_STYLES[(n * 5) % HAIR_STYLES.length];
  const outfitKind = OUTFITS[(n * 7 + 1) % OUTFITS.length];
  const clothes = CLOTHES[(n * 5 + 2) % CLOTHES.length];
  const ground = GROUND[(n * 7) % GROUND.length];
  let hair = pick(HAIR);
  if (hair === '#e4e1da' && style === 'bald') hair = '#8d8f93';
  const eyeKind = EYES[(n + Math.floor(n / 3)) % EYES.length];
  const mouthKind = pick(MOUTHS);
  const glasses = rand() < 0.28;
  const beard = (style === 'short' || style === 'buzz' || style === 'bald' || style === 'spiky' || style === 'side') && rand() < 0.45;
  const moustache = !beard && (style === 'short' || style === 'buzz' || style === 'bald') && rand() < 0.3;
  const earrings = (style === 'long' || style === 'bob' || style === 'bun' || style === 'ponytail' || style === 'wavy') && rand() < 0.55;
  const blush = rand() < 0.6;
  const freckles = !blush && rand() < 0.5;

  const parts = [];
  if (n <= ROUND_GROUND) {
    parts.push(`<circle cx="128" cy="128" r="126" fill="${ground}"/>`);
  } else {
    parts.push(`<rect width="256" height="256" fill="${ground}"/>`);
  }
  // Soft lighter disc behind the head gives the plain ground some depth.
  parts.push(`<circle cx="128" cy="112" r="92" fill="#ffffff" opacity="0.22"/>`);
  parts.push(hairBack(style, hair));
  parts.push(`<path d="M 110 150 L 110 190 Q 128 204 146 190 L 146 150 Z" fill="${skin.shade}"/>`);
  parts.push(outfit(outfitKind, clothes, skin));
  // Ears, then the face.
  parts.push(`<ellipse cx="84" cy="118" rx="9" ry="12" fill="${skin.shade}"/><ellipse cx="172" cy="118" rx="9" ry="12" fill="${skin.shade}"/>`);
  parts.push(`<ellipse cx="${H.cx}" cy="${H.cy}" rx="${H.rx}" ry="${H.ry}" fill="${skin.base}"/>`);
  if (earrings) parts.push(`<circle cx="84" cy="134" r="4" fill="#f2c14e"/><circle cx="172" cy="134" r="4" fill="#f2c14e"/>`);
  if (beard) {
    parts.push(`<path d="M 86 118 C 88 150 104 168 128 168 C 152 168 168 150 170 118 C 164 136 152 136 146 134 C 140 144 116 144 110 134 C 104 136 92 136 86 118 Z" fill="${hair}"/>`);
  }
  if (blush) parts.push(`<ellipse cx="100" cy="132" rx="8" ry="5" fill="#f08f8f" opacity="0.35"/><ellipse cx="156" cy="132" rx="8" ry="5" fill="#f08f8f" opacity="0.35"/>`);
  if (freckles) {
    for (const [x, y] of [[98, 128], [104, 132], [100, 136], [152, 128], [158, 132], [154, 136]]) {
      parts.push(`<circle cx="${x}" cy="${y}" r="1.5" fill="${skin.shade}"/>`);
    }
  }
  parts.push(eyes(eyeKind, hair));
  parts.push(`<path d="M 128 118 Q 124 130 128 132" stroke="${skin.shade}" stroke-width="3" fill="none" stroke-linecap="round"/>`);
  if (moustache) parts.push(`<path d="M 114 138 Q 128 128 142 138 Q 128 134 114 138 Z" fill="${hair}"/>`);
  parts.push(beard ? `<path d="M 118 144 Q 128 150 138 144" stroke="#5a2a24" stroke-width="3" fill="none" stroke-linecap="round"/>` : mouth(mouthKind));
  if (glasses) {
    const frame = pick(['#2a211d', '#7a4b2a', '#3f5ea8', '#b5483b']);
    parts.push(`<g fill="none" stroke="${frame}" stroke-width="3.5"><circle cx="111" cy="114" r="13"/><circle cx="145" cy="114" r="13"/><path d="M 124 113 Q 128 110 132 113 M 98 112 L 86 108 M 158 112 L 170 108"/></g>`);
  }
  parts.push(hairFront(style, hair, rand));

  return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
${parts.filter(Boolean).join('\n')}
</svg>
`;
}

function main() {
  const svgOnly = process.argv.includes('--svg-only');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kithward-avatars-'));
  fs.mkdirSync(outDir, { recursive: true });
  try {
    for (let n = 1; n <= COUNT; n += 1) {
      const name = `avatar-${String(n).padStart(2, '0')}`;
      const svg = path.join(work, `${name}.svg`);
      fs.writeFileSync(svg, portrait(n));
      if (svgOnly) {
        fs.copyFileSync(svg, path.join(outDir, `${name}.svg`));
        continue;
      }
      const png = path.join(outDir, `${name}.png`);
      if (n <= ROUND_GROUND) {
        execFileSync('rsvg-convert', ['--width', '256', '--height', '256', '--format', 'png', svg, '--output', png]);
      } else {
        const rgba = path.join(work, `${name}.png`);
        execFileSync('rsvg-convert', ['--width', '256', '--height', '256', '--format', 'png', svg, '--output', rgba]);
        // The square grounds cover every pixel; the file carries no alpha channel at all.
        execFileSync('/usr/bin/convert', [rgba, '-alpha', 'off', '-strip', `PNG24:${png}`]);
      }
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`avatars: ${COUNT} written to ${path.relative(root, outDir)}`);
}

main();
