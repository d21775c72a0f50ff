// What the window tells a person who does not know the program, in the real window at its own
// size and in both languages: the run kept in view, incomplete files explained, recordings
// without records, a gap in the parts' numbering, a failed run that names its recording, a disk that
// fills up, and a Wi-Fi share on a computer without a network.
//
// The file runs in a network namespace of its own with only loopback up, where the system allows
// it: there the program finds no LAN address, as on a computer without a network. Elsewhere the
// Wi-Fi case is skipped. For a look review, with $ZELVAN_UI_SHOTS set, screenshots of each state
// go there, at 720 × 860 and at 360 pixels wide.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { rerunInPrivateNetwork } from './private_network.mjs';

// A mount namespace too: there a small file system stands for a full disk.
const privateNetwork = rerunInPrivateNetwork(import.meta.url, { unshareFlags: ['-m', '-n'] });

const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } = await import('node:fs');
const { dirname, join, resolve } = await import('node:path');
const {
  makeTempDir, pageActions, removeDir, reviewShots, startApp, toolsMissing,
} = await import('./harness.mjs');
const { TEXTS } = await import('../../ui/texts.js');

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.ZELVAN_EXTRACTOR || join(root, 'build', 'src', 'main', 'zelvan-extractor');
const makeRecording = process.env.ZELVAN_MAKE_RECORDING || join(root, 'build', 'tests', 'e2e', 'e2e_make_recording');
const why = toolsMissing() || [binary, makeRecording].map((p) => (existsSync(p) ? null : `no program at ${p}`)).find(Boolean);
const skip = why ? `end-to-end run not possible: ${why}` : false;

const { fa, en } = TEXTS;
let app;
let dir;
let shots;
const paths = {};

before(async () => {
  if (skip) return;
  dir = makeTempDir('zelvan-ux-e2e-');
  shots = reviewShots;
  if (shots) mkdirSync(shots, { recursive: true });
  for (const sub of ['rec', 'home', 'data', 'state', 'config']) mkdirSync(join(dir, sub));
  for (const out of ['out-run-fa', 'out-run-en', 'out-cut', 'out-none', 'out-gone', 'out-full']) mkdirSync(join(dir, 'home', out));
  const made = spawnSync(makeRecording, ['--ui', join(dir, 'rec')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  paths.many = join(dir, 'rec', 'many_files.ts');
  paths.none = join(dir, 'rec', 'no_records.ts');
  // The first part alone, cut in the middle of its 70 000-byte file: an incomplete file.
  const part1 = readFileSync(join(dir, 'rec', 'broadcast_part1.ts'));
  paths.cut = join(dir, 'rec', 'cut.ts');
  writeFileSync(paths.cut, part1.subarray(0, Math.floor(part1.length / 188 / 2) * 188));
  // Parts 1 and 3 of a recording, and a part that is gone by the time the run starts.
  for (const name of ['rec_1.ts', 'rec_3.ts', 'gone_1.ts']) copyFileSync(paths.none, join(dir, 'rec', name));
  app = await startApp({
    binary,
    env: {
      HOME: join(dir, 'home'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_STATE_HOME: join(dir, 'state'),
      XDG_CONFIG_HOME: join(dir, 'config'),
    },
  });
});

after(async () => {
  if (app) await app.stop();
  if (dir) removeDir(dir);
});

// --- page helpers ---------------------------------------------------------------------------

const {
  look, text, click, setLang, waitFor, ended, chooseRecording, chooseFolder, cancelIfRunning,
} = pageActions(() => app);
const setWidth = (width) => app.setWidth(width);
// A folder under the test's home, through the folder dialog.
const chooseOutput = (name) => chooseFolder(join(dir, 'home', name));

// Whether every element of `ids` is wholly inside the visible part of the page, below the top bar.
const allInView = (ids) => app.execute(
  `const top = document.querySelector('.topbar').getBoundingClientRect().bottom;
   return arguments[0].every((id) => {
     const box = document.getElementById(id).getBoundingClientRect();
     return box.height > 0 && box.top >= top - 1 && box.bottom <= window.innerHeight + 1;
   });`, [ids]);

// The window as the user sees it, without scrolling anything first.
async function shot(name) {
  if (!shots) return;
  await app.windowShot(join(shots, `${name}.png`));
}

// Both languages at the window's own width, and at 360 pixels when the shots are asked for by
// $ZELVAN_UI_SHOTS (a review); `prepare` brings the state into view after each change.
const widths = process.env.ZELVAN_UI_SHOTS ? [720, 360] : [720];
async function shotsOf(name, prepare = async () => {}) {
  if (!shots) return;
  for (const width of widths) {
    await setWidth(width);
    for (const lang of ['fa', 'en']) {
      await setLang(lang);
      await prepare();
      await shot(`${name}-${lang}-${width}`);
    }
  }
  await setWidth(720);
}


// --- states ---------------------------------------------------------------------------------

test('a gap in the parts and a part chosen twice are told before the start', { skip }, async () => {
  await setLang('fa');
  await chooseRecording(join(dir, 'rec', 'rec_1.ts'));
  await chooseRecording(join(dir, 'rec', 'rec_3.ts'));
  await waitFor('the gap notice', async () => !(await look('selectionNotice')).hidden);
  assert.match(await text('selectionNotice'), /rec_2\.ts/);
  await chooseRecording(join(dir, 'rec', 'rec_1.ts'));
  await waitFor('the repeat notice', async () => (await text('selectionNotice')).includes('قبلاً انتخاب شده'));
  assert.equal(await text('sourcePathBox'), '۲ فایل: rec_1.ts، rec_3.ts', 'the part chosen twice is there once');
  await setLang('en');
  assert.match(await text('selectionNotice'), /^Already chosen, not added again: .rec_1\.ts.\nA part of the recording seems to be missing \(not chosen: .rec_2\.ts.\)/);
  await shotsOf('01-selection-notice', () => app.execute('document.getElementById("step1").scrollIntoView(); return true;'));
  await click('clearFilesBtn');
  assert.ok((await look('selectionNotice')).hidden);
});

// A long run: 4000 files (the first synced one by one, the rest in batches). Percent, caption and Cancel are checked while it runs.
async function runKeptInView(lang, folder) {
  await setLang(lang);
  await click('clearFilesBtn');
  await chooseRecording(paths.many);
  await chooseOutput(folder);
  await app.execute('document.querySelector(".content").scrollTop = 0; return true;');
  await click('startBtn');
  const seen = await waitFor('the progress, its caption and Cancel in view, or the end', async () =>
    (await ended()) || (await allInView(['progressPercent', 'resultsCaption', 'startBtn', 'resultsTitle'])));
  const running = !(await ended());
  if (running) {
    assert.ok(seen);
    assert.equal(await text('startBtn'), TEXTS[lang].cancel);
    await shot(`02-running-${lang}-720`);
    if (lang === 'en' && widths.includes(360)) {
      await setWidth(360);
      await shot('02-running-en-360');
      await setLang('fa');
      await shot('02-running-fa-360');
      await setLang('en');
      await setWidth(720);
    }
    // The user scrolls away; the end brings the card back. (Small files are synced in batches, so
    // the run may have ended meanwhile: then Start would begin a new run, with nothing new to read.)
    await app.execute('document.querySelector(".content").scrollTop = 0; return true;');
    await cancelIfRunning();
  }
  await waitFor('the run to end', ended);
  await waitFor('the end in view', () => allInView(['resultsTitle', 'resultsCaption', 'startBtn']));
  const title = await text('resultsTitle');
  assert.ok([TEXTS[lang].extractionStopped, TEXTS[lang].finishedTitle].includes(title), title);
  await shot(`03-ended-${lang}-720`);
  return running;
}

test('the run stays in view while it runs and when it ends, in Persian', { skip }, async (t) => {
  const [width, height] = await app.execute('return [window.innerWidth, window.innerHeight];');
  t.diagnostic(`page area ${width} × ${height}`);
  if (!(await runKeptInView('fa', 'out-run-fa'))) t.skip('the run ended before it could be seen running');
});

test('the run stays in view while it runs and when it ends, in English', { skip }, async (t) => {
  if (!(await runKeptInView('en', 'out-run-en'))) t.skip('the run ended before it could be seen running');
});

test('incomplete files carry a warning mark, the missing size, and advice above the list', { skip }, async () => {
  await setLang('fa');
  await click('clearFilesBtn');
  await chooseRecording(paths.cut);
  await chooseOutput('out-cut');
  await click('startBtn');
  await waitFor('the end', async () => (await ended()) && !(await look('diagnosticsSection')).hidden);
  assert.match(await text('runNotice'), /^۱ فایل از ۲ فایل ناقص است\. /);
  const rows = () => app.execute(`return [...document.querySelectorAll('#fileList .file-row')].map((r) => [
    r.querySelector('.file-name').textContent, r.querySelector('.file-badge').textContent,
    r.querySelector('.file-tag') ? r.querySelector('.file-tag').textContent : null]);`);
  const cut = (await rows()).find(([name]) => name === 'video/clip.bin');
  assert.ok(cut, JSON.stringify(await rows()));
  assert.equal(cut[1], '!', 'a warning mark instead of the check');
  assert.match(cut[2], /^[۰-۹٫]+ کیلوبایت کم دارد$/);
  await setLang('en');
  assert.match(await text('runNotice'), /^Incomplete: 1 of the 2 files\. /);
  assert.match((await rows()).find(([name]) => name === 'video/clip.bin')[2], /^[0-9.]+ kB missing$/);
  await click('fileListToggleBtn');
  await shotsOf('04-incomplete', () => app.execute('document.getElementById("resultsCard").scrollIntoView(); return true;'));
});

test('without a network the Wi-Fi screen says so instead of showing a QR code', { skip }, async (t) => {
  if (!privateNetwork) {
    t.skip('no private network namespace here: this computer may well have a network');
    return;
  }
  await setLang('fa');
  await click('shareWifiBtn');
  await waitFor('the share to answer', async () => !(await look('wifiError')).hidden || !(await look('wifiRunning')).hidden);
  assert.ok((await look('wifiRunning')).hidden, 'no QR code of 127.0.0.1');
  assert.equal(await text('wifiErrorMsg'), fa.wifiNoNetwork);
  assert.equal((await app.invoke('get_wifi_share_state')).running, false, 'nothing is left listening');
  await setLang('en');
  assert.equal(await text('wifiErrorMsg'), en.wifiNoNetwork);
  await shotsOf('05-no-network');
  await click('backToExtractorBtn');
});

test('recordings without any record say so in words', { skip }, async () => {
  await setLang('fa');
  await click('clearFilesBtn');
  await chooseRecording(paths.none);
  await chooseOutput('out-none');
  await click('startBtn');
  await waitFor('the end', async () => (await ended()) && !(await look('diagnosticsSection')).hidden);
  assert.equal(await text('resultsTitle'), fa.noFilesTitle);
  assert.equal(await text('runNotice'), fa.noRecordsFound);
  assert.ok(!(await look('resultsCard')).classes.includes('complete'), 'no green check');
  await setLang('en');
  assert.equal(await text('runNotice'), 'No files were found in these recordings. Are they recordings of the Zelvan channel?');
  await shotsOf('06-no-records', () => app.execute('document.getElementById("step3").scrollIntoView(); return true;'));
});

test('a disk that fills up says so, with the files it kept', { skip }, async (t) => {
  const full = join(dir, 'home', 'out-full');
  // 40 KiB: the 70 000-byte file of the recording does not fit.
  if (!privateNetwork || spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=40k', 'zelvan-full', full]).status !== 0) {
    t.skip('no private mount namespace here: a small disk cannot be made');
    return;
  }
  t.after(() => spawnSync('umount', ['-l', full]));
  await setLang('fa');
  await click('clearFilesBtn');
  await chooseRecording(join(dir, 'rec', 'broadcast_part1.ts'));
  await chooseRecording(join(dir, 'rec', 'broadcast_part2.ts'));
  await chooseOutput('out-full');
  await click('startBtn');
  await waitFor('the end', async () => (await look('resultsCard')).classes.includes('error') && (await ended()));
  assert.equal(await text('resultsTitle'), fa.diskFullTitle);
  assert.equal(await text('resultsCaption'), 'خطا: فایل «\u2068clip.bin\u2069» نوشته نشد.');
  assert.match(await text('runNotice'), /^دیسک پر است\. /);
  assert.ok(!(await look('fileListSection')).hidden, 'the files kept before are listed');
  assert.ok(!(await look('openFolderBtn')).hidden);
  await setLang('en');
  assert.equal(await text('resultsTitle'), en.diskFullTitle);
  await waitFor('its report', async () => !(await look('openReportBtn')).disabled);
  await shotsOf('08-disk-full', () => app.execute('document.getElementById("resultsCard").scrollIntoView(); return true;'));
});

test('a failed run names the recording it could not open', { skip }, async () => {
  await setLang('fa');
  await click('clearFilesBtn');
  const gone = join(dir, 'rec', 'gone_1.ts');
  await chooseRecording(gone);
  await chooseOutput('out-gone');
  rmSync(gone);
  await click('startBtn');
  await waitFor('the failure', async () => (await look('resultsCard')).classes.includes('error') && (await ended()));
  assert.equal(await text('resultsTitle'), fa.failedTitle);
  // Worded by the failure's code and system error; the system's words only as the detail.
  assert.equal(await text('resultsCaption'), 'خطا: فایل ضبط\u200cشدهٔ «\u2068gone_1.ts\u2069» باز نشد.');
  assert.equal(await text('runNotice'), 'پیدا نشد (شاید جابه\u200cجا یا پاک شده، یا فلش جدا شده باشد).');
  assert.equal(await text('runDetail'), 'جزئیات: No such file or directory (os error 2)');
  await setLang('en');
  assert.equal(await text('resultsCaption'), 'Error: The recording “\u2068gone_1.ts\u2069” could not be opened.');
  assert.equal(await text('runNotice'), 'It was not found (it may have been moved or deleted, or the USB stick taken out).');
  await shotsOf('07-failed', () => app.execute('document.getElementById("step3").scrollIntoView(); return true;'));
});
