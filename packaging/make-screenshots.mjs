// Takes the AppStream screenshots from the program itself: the real window under a private X
// display, driven through the page and the native dialogs the way a person uses it.
//
//   unshare -n sh -c 'ip link set lo up; ip link add lan0 type dummy; ip addr add 192.168.50.10/24 dev lan0;
//     ip link set lan0 up; ip route add default via 192.168.50.1; node packaging/make-screenshots.mjs'
//
// (as root: the private network namespace gives the share a local-network address that reaches
// nowhere). Needs a build in ./build (or ZELVAN_EXTRACTOR / ZELVAN_MAKE_RECORDING), Xvfb,
// WebKitWebDriver, xdotool, ImageMagick and optipng. Writes packaging/screenshots/*.png.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { makeTempDir, pageActions, removeDir, startApp } from '../tests/e2e/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const binary = process.env.ZELVAN_EXTRACTOR || join(root, 'build', 'src', 'main', 'zelvan-extractor');
const makeRecording = process.env.ZELVAN_MAKE_RECORDING || join(root, 'build', 'tests', 'e2e', 'e2e_make_recording');
const outDir = join(root, 'packaging', 'screenshots');

const dir = makeTempDir('zelvan-screenshots-');
for (const sub of ['rec', 'home', 'home/out', 'data', 'state', 'config']) mkdirSync(join(dir, sub));
const made = spawnSync(makeRecording, ['--ui', join(dir, 'rec')], { encoding: 'utf8' });
if (made.status !== 0) throw new Error(`${makeRecording}: ${made.stderr}`);

const app = await startApp({
  binary,
  env: { HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_STATE_HOME: join(dir, 'state'), XDG_CONFIG_HOME: join(dir, 'config') },
});

const { look, click, setLang, waitFor } = pageActions(() => app);

// The window sits at the top left corner without a window manager: the X screen cut to it.
async function shot(name) {
  const [width, height] = await app.execute('return [window.outerWidth, window.outerHeight];');
  const file = join(outDir, `${name}.png`);
  // The pointer rests on the bare margin, so no hover tint or tooltip shows.
  app.xdotool('mousemove', '2', String(height - 2));
  await sleep(700);
  await app.screenScreenshot(file);
  spawnSync('convert', [file, '-crop', `${width}x${height}+0+0`, '+repage', '-strip', file]);
  spawnSync('optipng', ['-quiet', '-o5', file]);
  console.log(file);
}

async function choose(buttonId, title, keys, path) {
  await click(buttonId);
  const win = await app.waitForWindow(title);
  for (const key of keys) {
    app.keyInto(win, key);
    await sleep(1000);
  }
  app.keyInto(win, 'ctrl+l');
  app.typeInto(win, path);
  await sleep(1000);
  app.keyInto(win, 'Return');
  await waitFor(`${title} to close`, () => app.windowsNamed(title).length === 0);
}

try {
  mkdirSync(outDir, { recursive: true });
  await waitFor('the version badge', () => app.execute('return document.getElementById("appVersionBadge").textContent === "v2.0.3";'));
  await shot('main-fa');
  await setLang('en');
  await shot('main-en');

  await choose('chooseFileBtn', '^Open File$', [], join(dir, 'rec', 'broadcast_part1.ts'));
  await choose('chooseFileBtn', '^Open File$', [], join(dir, 'rec', 'broadcast_part2.ts'));
  await choose('chooseDirBtn', '^Select Folder$', ['alt+Home'], 'out');
  await click('startBtn');
  await waitFor('the extraction to complete', async () => (await look('resultsCard')).classes.includes('complete'));
  await click('fileListToggleBtn');
  await app.execute('document.getElementById("resultsCard").scrollIntoView({ block: "start" }); return true;');
  await app.settlePaint();
  await shot('extraction-en');

  await setLang('fa');
  await click('shareWifiBtn');
  await waitFor('the share to start', async () => !(await look('wifiRunning')).hidden || !(await look('wifiError')).hidden);
  await waitFor('the QR image', () => app.execute('return !!document.getElementById("qrImage").getAttribute("src");'))
    .catch(() => {});
  await sleep(500);
  await shot('wifi-share-fa');
  await click('stopWifiBtn');
} finally {
  await app.stop();
  removeDir(dir);
}
