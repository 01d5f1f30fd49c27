import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';
import { orbinetProduct, productPaths } from './scripts/product.mjs';

const { productDir, outDir } = productPaths();
const languages = new Set(readdirSync(resolve(__dirname, 'lang')).map((f) => f.replace(/\.json$/, '')));
const isLanguage = (name: string) => languages.has(name);

// Two pages: the installer screen and the blank page of the hidden tracking window.
export default defineConfig({
  base: './',
  plugins: [preact({ devToolsInProd: false, prefreshEnabled: false }), orbinetProduct(productDir)],
  // The product's documents: `@product/app-info.json` is the folder's.
  resolve: { alias: { '@product': productDir } },
  // ORBINET_THEME=<name> builds the page in another theme than the configured one (screenshots,
  // previews for a product's team).
  define: { __ORBINET_THEME__: JSON.stringify(process.env.ORBINET_THEME ?? '') },
  server: { fs: { allow: ['.', productDir] } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    // WebKitGTK knows modulepreload.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        trace: resolve(__dirname, 'trace.html'),
      },
      // The page is compiled into the installer, so no name needs a hash to bust a cache; the
      // entry names every language's chunk, and names without hashes keep it smaller.
      output: {
        chunkFileNames: (chunk) => (isLanguage(chunk.name) ? 'assets/[name]-lang.js' : 'assets/[name]-[hash].js'),
      },
    },
  },
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
