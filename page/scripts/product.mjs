// The product folder the page is built for (ORBINET_PRODUCT_DIR, default config/; CMake passes
// its own and has checked it, see docs/PRODUCT.md), and the Vite plugin that puts the folder's
// catalogue overrides and pictures into the page.
import { Resvg } from '@resvg/resvg-js';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const page = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export function productPaths(env = process.env) {
  const out = env.ORBINET_PAGE_OUT ? resolve(env.ORBINET_PAGE_OUT) : undefined;
  return {
    productDir: resolve(env.ORBINET_PRODUCT_DIR || join(page, 'config')),
    // Built through CMake, each build folder has its own page; `npm run build` alone writes dist/.
    outDir: out ? join(out, 'dist') : join(page, 'dist'),
  };
}

const ICON_SIZES = [48, 256];

// The window icon at one size, from the folder's icon.svg or icon.png (any size, scaled).
// A file the renderer cannot draw fails with its name and the renderer's reason.
export function renderIcon(file, size) {
  try {
    return drawIcon(file, size);
  } catch (error) {
    throw new Error(`${file}: the icon cannot be drawn: ${error.message}`);
  }
}

function drawIcon(file, size) {
  let svg;
  if (file.endsWith('.png')) {
    const data = readFileSync(file).toString('base64');
    svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}">` +
      `<image width="${size}" height="${size}" href="data:image/png;base64,${data}"/></svg>`;
  } else {
    svg = readFileSync(file, 'utf8');
  }
  return new Resvg(svg, { fitTo: { mode: 'width', value: size }, font: { loadSystemFonts: false } })
    .render()
    .asPng();
}

// The themes whose pictures the page ships (src/theme.ts has their colours).
const THEME_FOLDERS = ['blue', 'green', 'orange', 'cyan'];

// Only what this product shows goes into its installer: its theme's pictures (or the previewed
// theme's) and the slide pictures its slides name, its own or the demo's of that name.
function keepOnlyWhatIsShown(out, productDir) {
  const resource = JSON.parse(readFileSync(join(productDir, 'app-resource.json'), 'utf8'));
  const configured = typeof resource.theme === 'string' && resource.theme !== '' ? resource.theme : 'blue';
  const theme = process.env.ORBINET_THEME || configured;
  for (const folder of THEME_FOLDERS) {
    if (folder !== theme) rmSync(join(out, folder), { recursive: true, force: true });
  }
  const shown = new Set(
    (Array.isArray(resource.swiper) ? resource.swiper : []).map((slide) => slide?.image).filter((image) => typeof image === 'string'),
  );
  const slides = join(out, 'swiper');
  if (!existsSync(slides)) return;
  for (const name of readdirSync(slides)) {
    if (!shown.has(name)) rmSync(join(slides, name), { recursive: true, force: true });
  }
}

export function orbinetProduct(productDir) {
  const langDir = join(page, 'lang');
  const overrides = join(productDir, 'lang');
  return {
    name: 'orbinet-product',
    // lang/<code>.json of the folder, merged over the built-in table of that code.
    load(id) {
      const file = id.split('?')[0];
      if (dirname(file) !== langDir || !file.endsWith('.json')) return null;
      const override = join(overrides, basename(file));
      if (!existsSync(override)) return null;
      this.addWatchFile(override);
      const merged = { ...JSON.parse(readFileSync(file, 'utf8')), ...JSON.parse(readFileSync(override, 'utf8')) };
      return JSON.stringify(merged);
    },
    // After the public files are in place: the folder's slide pictures and icon replace the
    // demo's.
    writeBundle(options) {
      const out = options.dir;
      const swiper = join(productDir, 'swiper');
      if (existsSync(swiper)) {
        mkdirSync(join(out, 'swiper'), { recursive: true });
        for (const name of readdirSync(swiper)) {
          if (statSync(join(swiper, name)).isFile()) copyFileSync(join(swiper, name), join(out, 'swiper', name));
        }
      }
      const icon = ['icon.svg', 'icon.png'].map((n) => join(productDir, n)).find((f) => existsSync(f));
      if (icon) {
        mkdirSync(join(out, 'icons'), { recursive: true });
        for (const size of ICON_SIZES) writeFileSync(join(out, 'icons', `icon-${size}.png`), renderIcon(icon, size));
      }
      keepOnlyWhatIsShown(out, productDir);
    },
  };
}
