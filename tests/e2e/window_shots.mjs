// Screenshots of the real window at 720 × 860 in every way a run can end, in both languages, and
// of its first start and a run under way. Not a test: it only makes pictures, for a person to
// look at.
//
//   node tests/e2e/window_shots.mjs [OUT_DIR]      (default: build/window-shots)
//
// Run as root where the system allows it: the script then runs itself again in private mount and
// network namespaces, where a 40 KiB file system stands for a full disk. Elsewhere the full-disk
// picture is left out. Needs a build in ./build (or ZELVAN_EXTRACTOR / ZELVAN_MAKE_RECORDING),
// Xvfb, WebKitWebDriver, xdotool and ImageMagick.
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { rerunInPrivateNetwork } from './private_network.mjs';

const self = fileURLToPath(import.meta.url);
const inside = rerunInPrivateNetwork(import.meta.url, { unshareFlags: ['-m', '-n'], args: process.argv.slice(2) });

const { makeTempDir, makeUiRecordings, OPEN_FILE_TITLE, pageActions, removeDir, SELECT_FOLDER_TITLE, startApp } = await import('./harness.mjs');

const root = resolve(dirname(self), '..', '..');
const binary = process.env.ZELVAN_EXTRACTOR || join(root, 'build', 'src', 'main', 'zelvan-extractor');
const makeRecording = process.env.ZELVAN_MAKE_RECORDING || join(root, 'build', 'tests', 'e2e', 'e2e_make_recording');
const outDir = resolve(process.argv[2] || join(root, 'build', 'window-shots'));
mkdirSync(outDir, { recursive: true });

const dir = makeTempDir('zelvan-window-shots-');
for (const sub of ['rec', 'home', 'data', 'state', 'config']) mkdirSync(join(dir, sub));
for (const out of ['complete', 'incomplete', 'empty', 'stopped', 'failed', 'full']) mkdirSync(join(dir, 'home', out));
const rec = makeUiRecordings(makeRecording, join(dir, 'rec'));
// A disk of 40 KiB: the 70 000-byte file does not fit.
const fullDisk = inside
  && spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=40k', 'zelvan-full', join(dir, 'home', 'full')]).status === 0;

const app = await startApp({
  binary,
  env: { HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_STATE_HOME: join(dir, 'state'), XDG_CONFIG_HOME: join(dir, 'config') },
});
const { look, text, click, setLang, waitFor, ended, cancelIfRunning } = pageActions(() => app);
const shown = [];

// The window sits at the top left corner without a window manager: the X screen cut to it.
async function shot(name) {
  const height = await app.execute('return window.outerHeight;');
  const file = join(outDir, `${name}.png`);
  app.xdotool('mousemove', '2', String(height - 2)); // no hover tint, no tooltip
  await sleep(600);
  await app.windowShot(file, '-strip');
  shown.push(file);
  console.log(`${file}: ${await text('resultsTitle').catch(() => '')}`);
}

async function bothLanguages(name) {
  await setLang('fa');
  await shot(`${name}-fa`);
  await setLang('en');
  await shot(`${name}-en`);
}

// Through the native dialog, the location typed as a person would.
async function choose(buttonId, title, path) {
  await click(buttonId);
  await app.chooseInDialog(title, path);
}


async function run(recordings, out, { whileRunning } = {}) {
  await setLang('en');
  if (!(await look('clearFilesBtn')).hidden) await click('clearFilesBtn');
  for (const r of recordings) await choose('chooseFileBtn', OPEN_FILE_TITLE, r);
  await choose('chooseDirBtn', SELECT_FOLDER_TITLE, join(dir, 'home', out));
  await click('startBtn');
  if (whileRunning) await whileRunning();
  await waitFor('the end of the run', ended);
  await sleep(300);
}

try {
  await waitFor('the version badge', () => app.execute('return document.getElementById("appVersionBadge").textContent === "v2.0.3";'));
  await setLang('fa');
  await shot('first-start-fa');
  await setLang('en');
  await shot('first-start-en');
  await click('satelliteToggleBtn');
  await shot('instructions-en');
  await setLang('fa');
  await shot('instructions-fa');
  await click('satelliteToggleBtn');
  // The focus ring, reached with the keyboard as a person would.
  const main = app.mainWindow();
  await app.execute('document.getElementById("satelliteToggleBtn").focus(); document.activeElement.blur(); return true;');
  app.keyInto(main, 'Tab', 'Tab', 'Tab');
  await shot('focus-ring-fa');
  await click('startBtn');
  await shot('start-refused-fa');

  await run([rec('broadcast_part1.ts'), rec('broadcast_part2.ts')], 'complete');
  await bothLanguages('end-complete');
  await click('fileListToggleBtn');
  await bothLanguages('end-complete-files');
  // The same recordings into the same folder again: nothing new to read.
  await click('startBtn');
  await waitFor('the second run to end', ended);
  await bothLanguages('end-read-before');

  await run([rec('cut.ts')], 'incomplete');
  await click('fileListToggleBtn');
  await bothLanguages('end-incomplete');

  await run([rec('no_records.ts')], 'empty');
  await bothLanguages('end-empty');

  await run([rec('long_1.ts'), rec('long_2.ts')], 'stopped', {
    whileRunning: async () => {
      await waitFor('the files of the first part', async () => (await text('progressMeasures')).includes('•') && Number(
        (await app.execute('return document.getElementById("progressBarTrack").getAttribute("aria-valuenow");'))) > 0.5
        || (await ended()));
      await sleep(2500); // the speed settles and the time left shows
      await setLang('fa');
      await shot('running-fa');
      await setLang('en');
      await shot('running-en');
      await cancelIfRunning();
    },
  });
  await bothLanguages('end-stopped');

  if (fullDisk) {
    await run([rec('broadcast_part1.ts'), rec('broadcast_part2.ts')], 'full');
    await bothLanguages('end-disk-full');
  } else {
    console.log('no private mount namespace: the full-disk picture is left out');
  }

  // A part that is gone by the time the run starts.
  await setLang('en');
  await click('clearFilesBtn');
  await choose('chooseFileBtn', OPEN_FILE_TITLE, rec('gone_1.ts'));
  await choose('chooseDirBtn', SELECT_FOLDER_TITLE, join(dir, 'home', 'failed'));
  rmSync(rec('gone_1.ts'));
  await click('startBtn');
  await waitFor('the failure', ended);
  await bothLanguages('end-failed');

  // The dialog itself, in the page's language.
  await setLang('fa');
  await click('chooseFileBtn');
  const win = await app.waitForWindow(OPEN_FILE_TITLE);
  await sleep(800);
  const file = join(outDir, 'dialog-fa.png');
  await app.screenScreenshot(file);
  console.log(`${file}: ${app.xdotool('getwindowgeometry', win).replace(/\n/g, ' ')}`);
  app.keyInto(win, 'Escape');
} finally {
  await app.stop();
  if (fullDisk) spawnSync('umount', [join(dir, 'home', 'full')]);
  removeDir(dir);
}
