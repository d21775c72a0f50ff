// Renders the brand images from logo.html with headless Chromium (needs `chromium` and ImageMagick):
//   node tests/ui/preview/brand/make_brand.mjs
// ui/logo.png: 1080 × 1080 with transparency, and its 392 × 392 copy ui/logo-392.png (what the
// page shows up to a scale of two); ui/brand-logo-reference.jpg: 360 × 260 JPEG.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '..', '..', '..', '..', 'ui');
const work = mkdtempSync(join(tmpdir(), 'zelvan-brand-'));

function shoot(hash, width, height, out) {
  execFileSync('chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
    '--default-background-color=00000000', `--window-size=${width},${height}`, '--virtual-time-budget=2000',
    `--user-data-dir=${join(work, 'profile' + width)}`, `--screenshot=${out}`, `file://${here}/logo.html${hash}`],
  { stdio: 'ignore' });
}

const logoRaw = join(work, 'logo.png');
shoot('', 1080, 1080, logoRaw);
execFileSync('convert', [logoRaw, '-strip', '-define', 'png:color-type=6', join(uiDir, 'logo.png')]);
execFileSync('convert', [join(uiDir, 'logo.png'), '-filter', 'Lanczos', '-resize', '392x392', '-strip',
  '-define', 'png:color-type=6', join(uiDir, 'logo-392.png')]);

const fallbackRaw = join(work, 'fallback.png');
shoot('#fallback', 360, 260, fallbackRaw);
execFileSync('convert', [fallbackRaw, '-background', '#f8f4ed', '-flatten', '-strip', '-quality', '90',
  join(uiDir, 'brand-logo-reference.jpg')]);
console.log('brand images written into', uiDir);
