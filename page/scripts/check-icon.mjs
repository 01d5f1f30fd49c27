// Draws a product's icon once, as the page build will, and says what is wrong with it:
// node check-icon.mjs FILE exits 1 with "FILE: the icon cannot be drawn: <why>".
import { renderIcon } from './product.mjs';

const file = process.argv[2];
try {
  renderIcon(file, 256);
} catch (error) {
  console.error(error.message);
  process.exit(1);
}
