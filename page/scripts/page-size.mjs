// Prints the built page's size as the window loads it: gzip of the JS and CSS a start needs
// (entry and style sheet; the language chunks come on top, one or two of them), and of all of it.
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';

const dist = new URL('../dist/', import.meta.url).pathname;
const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
const kib = (bytes) => (bytes / 1024).toFixed(1);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const start = [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const all = readdirSync(join(dist, 'assets')).filter((f) => /\.(js|css)$/.test(f)).map((f) => `assets/${f}`);
const languages = all.filter((f) => !start.includes(f));
const startBytes = start.reduce((sum, f) => sum + gz(f), 0);
const languageBytes = languages.map(gz);
const largest = Math.max(0, ...languageBytes);
console.log(
  `page size (gzip, JS + CSS, without pictures and fonts): ${kib(startBytes)} KiB at start` +
    ` + ${kib(largest)} KiB at most per language (${languages.length} language files, ` +
    `${kib(languageBytes.reduce((a, b) => a + b, 0))} KiB together); goal: under 60 KiB`,
);
