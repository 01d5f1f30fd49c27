// Prints the built page's size as the window loads it, gzip of JS and CSS without pictures and
// fonts: what the first frame needs (entry and style sheet, English included), the carousel's
// code that loads right after it, and a language chunk (catalogue codes hold no "-", so a
// fallback chain reaches at most one besides English).
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { productPaths } from './product.mjs';

const { outDir: dist } = productPaths();
const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
const kib = (bytes) => (bytes / 1024).toFixed(1);
const sum = (files) => files.reduce((total, f) => total + gz(f), 0);

const languages = new Set(readdirSync(new URL('../lang/', import.meta.url)).map((f) => f.replace(/\.json$/, '')));
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const start = [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const all = readdirSync(join(dist, 'assets')).filter((f) => /\.(js|css)$/.test(f)).map((f) => `assets/${f}`);
const isLanguage = (f) => languages.has(f.replace(/^assets\/(.+)-lang\.js$/, '$1'));
const later = all.filter((f) => !start.includes(f) && !isLanguage(f));
const languageSizes = all.filter(isLanguage).map(gz);
const firstFrame = sum(start);
const carousel = sum(later);
const largestLanguage = Math.max(0, ...languageSizes);
console.log(
  `page size (gzip, JS + CSS, without pictures and fonts): ${kib(firstFrame + carousel + largestLanguage)} KiB ` +
    `for a start (first frame ${kib(firstFrame)} KiB, carousel after it ${kib(carousel)} KiB, ` +
    `a language at most ${kib(largestLanguage)} KiB); goal: under 60 KiB`,
);
