import { resolve } from 'node:path';
import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

// Two pages: the installer screen and the blank page of the hidden tracking window.
export default defineConfig({
  base: './',
  plugins: [preact({ devToolsInProd: false, prefreshEnabled: false })],
  // ORBINET_THEME=<name> builds the page in another theme than the configured one (screenshots,
  // previews for a product's team).
  define: { __ORBINET_THEME__: JSON.stringify(process.env.ORBINET_THEME ?? '') },
  build: {
    outDir: 'dist',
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
    },
  },
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
