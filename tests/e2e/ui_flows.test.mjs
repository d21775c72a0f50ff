// The page's flows in the real program: recordings and folder chosen through the native dialogs,
// a whole extraction, the language switch during and after a run, a cancel, a refused start, a
// run without files, and the share screen with its QR image read back to the address.
// For a look review, screenshots of each state go to $ZELVAN_UI_SHOTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  makeTempDir, pageActions, removeDir, reviewShots, startApp, toolsMissing,
} from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.ZELVAN_EXTRACTOR || join(root, 'build', 'src', 'main', 'zelvan-extractor');
const makeRecording = process.env.ZELVAN_MAKE_RECORDING || join(root, 'build', 'tests', 'e2e', 'e2e_make_recording');
const why = toolsMissing() || [binary, makeRecording].map((p) => (existsSync(p) ? null : `no program at ${p}`)).find(Boolean);
const skip = why ? `end-to-end run not possible: ${why}` : false;

let app;
let dir;
let shots;
const paths = {};

before(async () => {
  if (skip) return;
  dir = makeTempDir('zelvan-ui-e2e-');
  shots = reviewShots;
  if (shots) mkdirSync(shots, { recursive: true });
  for (const sub of ['rec', 'home', 'data', 'state', 'config']) mkdirSync(join(dir, sub));
  for (const out of ['out', 'many-out', 'direct-out', 'empty-out']) mkdirSync(join(dir, 'home', out));
  // A recording in two parts, one of many small files and one without records (see the tool).
  const made = spawnSync(makeRecording, ['--ui', join(dir, 'rec')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  paths.part1 = join(dir, 'rec', 'broadcast_part1.ts');
  paths.part2 = join(dir, 'rec', 'broadcast_part2.ts');
  paths.many = join(dir, 'rec', 'many_files.ts');
  paths.empty = join(dir, 'rec', 'no_records.ts');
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
  look, text, click, setLang, waitFor, waitText, chooseRecording, chooseFolder, cancelIfRunning,
} = pageActions(() => app);
const cellTexts = () => app.execute(
  `return [...document.getElementById('diagnosticsGrid').children].map((c) => [c.children[0].textContent, c.children[1].textContent, c.className]);`);

async function shot(name) {
  if (!shots) return;
  await app.execute(`const c = document.getElementById('resultsCard');
    if (!c.hidden && document.getElementById('extractorScreen').classList.contains('is-active')) c.scrollIntoView({ block: 'start' });
    else document.querySelector('.content').scrollTop = 0;
    return true;`);
  await app.windowShot(join(shots, `${name}.png`));
}

// A folder under the test's home, through the folder dialog.
const chooseOutput = (name) => chooseFolder(join(dir, 'home', name));

async function startAndWait(endClass) {
  await click('startBtn');
  await waitFor(`the results card in mode ${endClass}`, async () => (await look('resultsCard')).classes.includes(endClass));
}

// --- flows ----------------------------------------------------------------------------------

test('boot: Persian, right to left, version badge', { skip }, async () => {
  await waitText('appVersionBadge', 'v2.0.3');
  assert.equal(await app.execute('return document.documentElement.dir;'), 'rtl');
  assert.equal(await text('startBtn'), 'شروع استخراج');
  await shot('01-idle-fa');
});

test('recordings chosen in the dialog one part at a time, the same part twice kept once', { skip }, async () => {
  await chooseRecording(paths.part1);
  await waitText('sourcePathBox', 'broadcast_part1.ts');
  await chooseRecording(paths.part2);
  await waitText('sourcePathBox', '۲ فایل: broadcast_part1.ts، broadcast_part2.ts');
  await chooseRecording(paths.part1);
  await app.settlePaint();
  assert.equal(await text('sourcePathBox'), '۲ فایل: broadcast_part1.ts، broadcast_part2.ts');
  await chooseOutput('out');
  await waitText('outputPathBox', 'محل: out');
  await shot('02-selected-fa');
});

test('a whole extraction: files, summary, report and share buttons; the language switch after it', { skip }, async () => {
  await startAndWait('complete');
  assert.equal(await text('resultsTitle'), 'استخراج کامل شد');
  assert.equal(await text('progressPercent'), '۱۰۰٪');
  assert.equal(await text('fileCount'), '۳ فایل استخراج\u200cشده');
  const names = await app.execute(`return [...document.querySelectorAll('#fileList .file-name')].map((n) => n.textContent);`);
  assert.deepEqual(names.sort(), ['docs/راهنما.txt', 'readme.txt', 'video/clip.bin']);
  const cells = await cellTexts();
  assert.deepEqual(cells.slice(0, 3).map((c) => c[1]), ['۳', '۰', 'کامل — همه فایل\u200cها عادی تمام شدند']);
  assert.equal(cells[2][2], 'diag-cell ok');
  await waitFor('the report buttons', async () => !(await look('openReportBtn')).disabled && !(await look('openLogDirBtn')).disabled);
  assert.ok(!(await look('shareWifiBtn')).hidden);
  assert.ok(!(await look('openFolderBtn')).hidden);
  assert.ok(existsSync(join(dir, 'home', 'out', 'zelvan-extraction-report.json')));
  await click('fileListToggleBtn');
  await click('diagnosticsToggleBtn');
  await shot('03-complete-fa');

  await setLang('en');
  assert.equal(await app.execute('return document.documentElement.dir;'), 'ltr');
  assert.equal(await text('resultsTitle'), 'Extraction complete');
  assert.equal(await text('fileCount'), '3 extracted files');
  assert.equal(await text('sourcePathBox'), '2 files: broadcast_part1.ts, broadcast_part2.ts');
  assert.equal(await text('startBtn'), 'Start extraction');
  assert.equal((await cellTexts())[2][1], 'Complete — all files finished normally');
  await shot('04-complete-en');
});

test('the share screen shows the address and a QR image that reads back to it', { skip }, async (t) => {
  await click('shareWifiBtn');
  await waitFor('the share to start or fail', async () => !(await look('wifiRunning')).hidden || !(await look('wifiError')).hidden);
  if (!(await look('wifiError')).hidden) {
    await shot('05-share-error-en');
    t.skip(`this machine has no LAN address to share on: ${await text('wifiErrorMsg')}`);
    await click('backToExtractorBtn');
    return;
  }
  const url = await text('wifiUrl');
  assert.match(url, /^http:\/\/[0-9.]+:808[0-4]\//);
  const src = await waitFor('the QR image', () => app.execute(`return document.getElementById('qrImage').getAttribute('src');`));
  assert.match(src, /^data:image\/png;base64,/);
  const png = join(dir, 'qr.png');
  writeFileSync(png, Buffer.from(src.slice(src.indexOf(',') + 1), 'base64'));
  const decoded = spawnSync('zbarimg', ['--raw', '-q', png], { encoding: 'utf8' });
  assert.equal(decoded.stdout.trim(), url);
  await shot('05-share-en');
  await setLang('fa');
  await shot('06-share-fa');
  await click('stopWifiBtn');
  await waitFor('the extractor screen', async () => (await look('extractorScreen')).classes.includes('is-active'));
  const state = await app.invoke('get_wifi_share_state');
  assert.equal(state.running, false);
});

test('cancel during a long run, with the language switched while it runs', { skip }, async (t) => {
  await setLang('fa');
  await click('clearFilesBtn');
  await chooseRecording(paths.many);
  await chooseOutput('many-out');
  await click('startBtn');
  await waitText('startBtn', 'لغو');
  await waitFor('the first files', async () => !(await look('fileListSection')).hidden);
  await setLang('en');
  // Small files are synced in batches, so the run may end at any moment: what was seen counts
  // only if the card still runs after the look, and a click after the end would start a new run
  // (with nothing new to read).
  const isRunning = async () => (await look('resultsCard')).classes.includes('running');
  let running = await isRunning();
  if (running) {
    const seen = [await text('startBtn'), await text('resultsTitle'), (await look('chooseFileBtn')).disabled];
    running = await isRunning();
    if (running) {
      assert.deepEqual(seen, ['Cancel', 'Progress', true]);
      running = await cancelIfRunning();
      await shot('07-stopping-en');
    }
  }
  await waitFor('the run to end', async () => !(await isRunning()));
  if (!running || ['Extraction complete', 'Nothing new to read'].includes(await text('resultsTitle'))) {
    // Syncing is so fast on this disk that the whole run ended before the cancel.
    t.skip('the run ended before the cancel reached it');
    return;
  }
  assert.equal(await text('resultsTitle'), 'Extraction stopped');
  assert.equal((await cellTexts())[2][1], 'Stopped by user');
  assert.equal(await text('startBtn'), 'Start extraction');
  assert.ok(!(await look('chooseFileBtn')).disabled);
  const written = readdirSync(join(dir, 'home', 'many-out', 'many')).filter((n) => n.endsWith('.txt')).length;
  assert.ok(written > 0 && written < 4000, `cancelled after ${written} files`);
  await shot('08-cancelled-en');
});

test('a start refused by the program shows in the caption only', { skip }, async (t) => {
  // The page's selection is still set; a run started directly makes the page's start a second one.
  await app.recordEvents('extraction-event');
  await app.invoke('start_extraction', { sourcePaths: [paths.many], outputDir: join(dir, 'home', 'direct-out') });
  await click('startBtn');
  // Worded by its code, in the page's language (English here).
  const refusal = 'Error: An extraction is already running.';
  await waitFor('the refusal or the end of the page run', async () =>
    (await text('resultsCaption')) === refusal || !(await look('resultsCard')).classes.includes('running'));
  if ((await text('resultsCaption')) !== refusal) {
    t.skip('the direct run ended before the page asked for a second one');
    await waitFor('the page run to end', async () => !(await look('resultsCard')).classes.includes('running'));
    return;
  }
  assert.ok((await look('resultsCard')).classes.includes('error'));
  assert.equal(await text('startBtn'), 'Start extraction');
  await shot('10-refused-en');
  await app.invoke('cancel_extraction');
  await waitFor('the direct run to end', async () => (await app.events()).some((e) => e.payload.type === 'finished'));
});

test('a run without files: the summary, no folder button, no list and no share', { skip }, async () => {
  await click('clearFilesBtn');
  await chooseRecording(paths.empty);
  await chooseOutput('empty-out');
  // A run that found nothing is told as no success (see ux_feedback.test.mjs).
  await startAndWait('error');
  assert.equal(await text('resultsCaption'), '0 files');
  assert.ok(!(await look('diagnosticsSection')).hidden);
  assert.ok((await look('openFolderBtn')).hidden, 'an empty folder is not offered');
  assert.ok((await look('shareWifiBtn')).hidden);
  assert.ok((await look('fileListSection')).hidden);
  await shot('11-zero-en');
  await setLang('fa');
  await shot('12-zero-fa');
});

test('narrow window', { skip }, async () => {
  await app.webdriver('POST', '/window/rect', { width: 420, height: 860 });
  await app.settlePaint();
  await shot('13-narrow-fa');
  await setLang('en');
  await shot('14-narrow-en');
  await click('satelliteToggleBtn');
  await shot('15-narrow-instructions-en');
});
