// node scripts/product-value.mjs KEY: prints a product value as the page reads it (top level when
// set, else "mac"), for shell scripts that need the product's name; ORBINET_PRODUCT_DIR picks
// another product folder than config/.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { productPaths } from './product.mjs';

const config = JSON.parse(readFileSync(join(productPaths().productDir, 'app-info.json'), 'utf8'));
const key = process.argv[2];
const own = (o, k) => (o && typeof o === 'object' && !Array.isArray(o) && Object.hasOwn(o, k) ? o[k] : undefined);
const value = own(config, key) || own(own(config, 'mac'), key);
if (typeof value !== 'string' || value === '') {
  console.error(`app-info.json has no text "${key}"`);
  process.exit(2);
}
console.log(value);
