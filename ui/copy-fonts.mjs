// Copies the four Vazirmatn weights the page uses from the pinned npm package into ui/fonts/,
// where the program's build embeds them as /fonts/Vazirmatn-{Regular,Medium,Bold,ExtraBold}.woff2.
// Runs as npm's postinstall step (npm ci), and by hand with `npm run fonts`.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = dirname(fileURLToPath(import.meta.url));
const packageDir = join(uiDir, '..', 'node_modules', 'vazirmatn');
const fontDir = join(uiDir, 'fonts');
const weights = ['Regular', 'Medium', 'Bold', 'ExtraBold'];

const sourceDir = join(packageDir, 'fonts', 'webfonts');
if (!weights.every((w) => existsSync(join(sourceDir, `Vazirmatn-${w}.woff2`)))) {
  console.error(`copy-fonts: Vazirmatn woff2 files not found under ${packageDir} (run npm ci)`);
  process.exit(1);
}
mkdirSync(fontDir, { recursive: true });
for (const w of weights) {
  copyFileSync(join(sourceDir, `Vazirmatn-${w}.woff2`), join(fontDir, `Vazirmatn-${w}.woff2`));
}
console.log(`copy-fonts: copied ${weights.length} Vazirmatn weights into ${fontDir}`);
