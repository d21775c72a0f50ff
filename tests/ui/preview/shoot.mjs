// Screenshots of the page in headless Chromium with the stand-in bridge, for looking at the look.
//   node tests/ui/preview/shoot.mjs [outDir] [scene...]
// Needs the `chromium` package (a developer tool, not a build dependency); with ENGINE=webkit it
// uses WebKitGTK, the program's own engine, through webkit_shot.py under Xvfb instead.
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '..', '..', '..', 'ui');
const outDir = resolve(process.argv[2] || join(tmpdir(), 'zelvan-shots'));
const allScenes = ['idle', 'settings', 'instructions', 'selected', 'running', 'running-open', 'complete',
  'complete-open', 'cancelled', 'failed', 'start-refused', 'zero', 'wifi', 'wifi-starting', 'wifi-error'];
const scenes = process.argv.length > 3 ? process.argv.slice(3) : allScenes;

const site = mkdtempSync(join(tmpdir(), 'zelvan-page-'));
cpSync(uiDir, site, { recursive: true });
cpSync(join(here, 'mock_bridge.js'), join(site, 'mock_bridge.js'));
const html = readFileSync(join(site, 'index.html'), 'utf8')
  .replace('<script src="main.js"', '<script src="mock_bridge.js"></script>\n  <script src="main.js"');
writeFileSync(join(site, 'index.html'), html);
mkdirSync(outDir, { recursive: true });

const sizes = { wide: [720, 860], narrow: [400, 860] };
const langs = (process.env.LANGS || 'fa,en').split(',');
const widths = (process.env.WIDTHS || 'wide,narrow').split(',');
for (const scene of scenes) {
  for (const lang of langs) {
    for (const w of widths) {
      const [width, height] = sizes[w];
      const out = join(outDir, `${scene}-${lang}-${w}.png`);
      const url = `file://${site}/index.html#scene=${scene}&lang=${lang}`;
      if (process.env.ENGINE === 'webkit') {
        execFileSync('xvfb-run', ['-a', '-s', '-screen 0 1280x1000x24', '/usr/bin/python3', join(here, 'webkit_shot.py'),
          site, out, String(width), String(height), `scene=${scene}&lang=${lang}`], { stdio: 'ignore', timeout: 60000 });
        console.log(out);
        continue;
      }
      execFileSync('chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars=false', '--force-prefers-reduced-motion',
        `--window-size=${width},${height}`, '--virtual-time-budget=3000',
        `--user-data-dir=${join(site, 'profile-' + scene + lang + w)}`, `--screenshot=${out}`, url],
      { stdio: 'ignore' });
      console.log(out);
    }
  }
}
