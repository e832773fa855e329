import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Where the build writes. CMake passes folders of its own build folder
// (tools/ui-build.cmake), so two build folders of one tree never write the
// same files; a plain `npm run build` writes dist/ and build-fonts/ here.
const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.env.ORVANE_PAGE_OUT || path.join(here, 'dist');
const fontsDir = process.env.ORVANE_PAGE_FONTS || path.join(here, 'build-fonts');

// One entry script and one style sheet under /assets/, every file named
// with a content hash; the Markdown libraries and the terminal emulator are
// chunks of their own, loaded when first needed (the home view uses neither). Only the Size3 math face's WOFF2 is small enough to inline;
// it is inlined by name, so no other file turns into a data URL by accident.
export default defineConfig({
  base: '/',
  // style.css names the D2Coding face tools/d2coding.mjs made by this alias.
  resolve: { alias: { '@page-fonts': fontsDir } },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
    assetsInlineLimit: (file) => /KaTeX_Size3-Regular\.woff2$/.test(file),
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The style sheet is named after the entry, like the script.
        assetFileNames: (asset) =>
          (asset.names?.[0] ?? asset.name ?? '').endsWith('.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
});
