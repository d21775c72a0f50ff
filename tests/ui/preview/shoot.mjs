// Screenshots of the page in headless Chromium with the stand-in bridge, for looking at the look.
//   node tests/ui/preview/shoot.mjs [outDir] [scene...]
// Needs the `chromium` package (a developer tool, not a build dependency); with ENGINE=webkit it
// uses WebKitGTK, the program's own engine, through webkit_shot.py under Xvfb instead.
// The page is served over HTTP on the loopback: browsers load no module scripts from file: pages.
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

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
  .replace('<script type="module" src="main.js"', '<script src="mock_bridge.js"></script>\n  <script type="module" src="main.js"');
writeFileSync(join(site, 'index.html'), html);
mkdirSync(outDir, { recursive: true });

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.woff2': 'font/woff2',
};
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
  try {
    const body = readFileSync(join(site, path === '/' ? 'index.html' : path));
    res.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' });
    res.end(body);
  } catch (_) {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;
const run = promisify(execFile);

const sizes = { wide: [720, 860], narrow: [400, 860] };
const langs = (process.env.LANGS || 'fa,en').split(',');
const widths = (process.env.WIDTHS || 'wide,narrow').split(',');
for (const scene of scenes) {
  for (const lang of langs) {
    for (const w of widths) {
      const [width, height] = sizes[w];
      const out = join(outDir, `${scene}-${lang}-${w}.png`);
      const url = `${origin}/index.html#scene=${scene}&lang=${lang}`;
      if (process.env.ENGINE === 'webkit') {
        await run('xvfb-run', ['-a', '-s', '-screen 0 1280x1000x24', '/usr/bin/python3', join(here, 'webkit_shot.py'),
          url, out, String(width), String(height)], { timeout: 60000 });
        console.log(out);
        continue;
      }
      await run('chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars=false', '--force-prefers-reduced-motion',
        `--window-size=${width},${height}`, '--virtual-time-budget=3000',
        `--user-data-dir=${join(site, 'profile-' + scene + lang + w)}`, `--screenshot=${out}`, url]);
      console.log(out);
    }
  }
}
server.close();
