#!/usr/bin/env node
// Renders the hand-drawn SVGs in art/ to the PNGs the page loads from public/.
// Skips any output newer than both its source and this script, so reruns are instant.
import { Resvg } from '@resvg/resvg-js';
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const page = join(dirname(self), '..');
const art = join(page, 'art');
const pub = join(page, 'public');

// The panel templates are drawn in the green theme's colours; each theme swaps in its own.
const themes = {
  green: { primary: '#1F382B', header: '#E6FEF2', accent: '#0BC86C', light: '#CFE7DB' },
  blue: { primary: '#052D62', header: '#f5faff', accent: '#0781FC', light: '#E1F1FF' },
  orange: { primary: '#3D3024', header: '#FFF6F2', accent: '#FD8200', light: '#FFEFDE' },
  cyan: { primary: '#1F382B', header: '#f5feff', accent: '#20CDB9', light: '#B8F9F1' },
};

function recolour(svg, theme) {
  const from = themes.green;
  const map = new Map(Object.keys(from).map((k) => [from[k].toLowerCase(), theme[k]]));
  return svg.replace(/#[0-9a-f]{6}\b/gi, (c) => map.get(c.toLowerCase()) ?? c);
}

const jobs = [];
for (const [name, theme] of Object.entries(themes)) {
  for (const pic of ['error', 'succeed']) {
    jobs.push({ src: `${pic}.svg`, out: `${name}/${pic}.png`, edit: (s) => recolour(s, theme) });
  }
}
for (let i = 0; i < 4; i++) {
  const n = String(i).padStart(2, '0');
  jobs.push({ src: `slide${n}.svg`, out: `swiper/slide${n}.png`, textBox: [80, 200, 560, 400] });
}
jobs.push({ src: 'icon.svg', out: 'icons/icon-256.png' });
jobs.push({ src: 'icon-small.svg', out: 'icons/icon-48.png' });

// Slide captions are white text over this box: keep it dark enough to read (WCAG AA, 4.5:1).
function worstContrast(img, [x0, y0, x1, y1]) {
  const lin = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const p = img.pixels; // a getter that copies: read it once
  let worst = 21;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * img.width + x) * 4;
      const l = 0.2126 * lin(p[i]) + 0.7152 * lin(p[i + 1]) + 0.0722 * lin(p[i + 2]);
      worst = Math.min(worst, 1.05 / (l + 0.05));
    }
  }
  return worst;
}

const scriptTime = statSync(self).mtimeMs;
const done = [];
for (const job of jobs) {
  const src = join(art, job.src);
  const out = join(pub, job.out);
  if (existsSync(out) && statSync(out).mtimeMs > Math.max(statSync(src).mtimeMs, scriptTime)) continue;
  let svg = readFileSync(src, 'utf8');
  if (job.edit) svg = job.edit(svg);
  const img = new Resvg(svg, { font: { loadSystemFonts: false } }).render();
  if (job.textBox) {
    const c = worstContrast(img, job.textBox);
    if (c < 4.5) {
      console.error(`art: ${job.src} is too light behind the caption (contrast ${c.toFixed(2)}:1)`);
      process.exit(1);
    }
  }
  mkdirSync(dirname(out), { recursive: true });
  // Never leave a half-written PNG behind, nor share a temporary file with another build.
  const tmp = `${out}.${process.pid}.tmp`;
  writeFileSync(tmp, img.asPng());
  renameSync(tmp, out);
  done.push(relative(pub, out));
}
const list = done.length <= 3 ? `: ${done.join(', ')}` : '';
console.log(done.length ? `art: rendered ${done.length} of ${jobs.length} into public/${list}` : 'art: up to date');
