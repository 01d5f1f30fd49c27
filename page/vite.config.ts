import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// Two pages: the installer screen and the blank page of the hidden tracking window.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        trace: resolve(__dirname, 'trace.html'),
      },
    },
  },
});
