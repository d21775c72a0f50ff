// Desktop habits in the real window: recordings given on the command line (relative ones taken
// from the starting directory, missing ones named), dialogs titled in the page's language with a
// filter that takes upper-case names, a real XDND drop of recordings on the window, a second
// launch handing its recordings to the open window, a desktop notification after a long run the
// user did not watch, and the output folder remembered across a restart.
//
// The drop is sent by a small X client (xdnd_drop.cpp) speaking XDND to the window, as a file
// manager does: it goes through X, GDK and GTK's drop handling, not through a test hook. The
// session bus is a private dbus-daemon, with a stand-in notification service on it
// (fake_notifications.cpp). For a look review, screenshots go to $ZELVAN_UI_SHOTS/desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  DEFAULT_TIMEOUT_MS, makeTempDir, pageActions, removeDir, reviewShots, startApp, startBus, toolsMissing, waitUntil,
} from './harness.mjs';

const binary = process.env.ZELVAN_EXTRACTOR;
const makeRecording = process.env.ZELVAN_MAKE_RECORDING;
const xdndDrop = process.env.ZELVAN_XDND_DROP;
const fakeNotifications = process.env.ZELVAN_FAKE_NOTIFICATIONS;
const haveBus = spawnSync('sh', ['-c', 'command -v dbus-daemon']).status === 0;
const why = toolsMissing()
  || (!binary || !makeRecording || !xdndDrop || !fakeNotifications ? 'the program or its test helpers are not built' : null)
  || (!haveBus ? 'missing dbus-daemon' : null);
const skip = why ? `end-to-end run not possible: ${why}` : false;
if (skip) console.log(`# ${skip}`);

let app;
let dir;
let rec;
let shots;
let bus;
let notifier;
let env;
const noticeLog = () => join(dir, 'notifications.jsonl');

before(async () => {
  if (skip) return;
  dir = makeTempDir('zelvan-desktop-e2e-');
  rec = join(dir, 'rec');
  shots = reviewShots && join(reviewShots, 'desktop');
  if (shots) mkdirSync(shots, { recursive: true });
  for (const sub of ['rec', 'home', 'home/out', 'data', 'state', 'config/gtk-3.0', 'slow']) mkdirSync(join(dir, sub), { recursive: true });
  // Dialogs draw their title in a header bar, so that a screenshot without a window manager shows it.
  writeFileSync(join(dir, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-dialogs-use-header=true\n');
  const made = spawnSync(makeRecording, ['--ui', rec], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  copyFileSync(join(rec, 'broadcast_part1.ts'), join(rec, 'REC 3.TS'));
  writeFileSync(join(rec, 'notes.txt'), 'not a recording'); // a drop carries it along
  writeFileSync(join(rec, 'notes.txt'), 'not a recording\n');
  bus = await startBus(dir); // shared with the notification service
  notifier = spawn(fakeNotifications, [noticeLog()], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ['ignore', 'pipe', 'inherit'] });
  let ready = '';
  notifier.stdout.on('data', (d) => { ready += d; });
  await waitUntil(() => ready.includes('ready'), { what: 'the notification service' });
  env = {
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_STATE_HOME: join(dir, 'state'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    DBUS_SESSION_BUS_ADDRESS: bus.address,
  };
  app = await startApp({ binary, env, cwd: rec, args: ['broadcast_part1.ts', 'sub/../broadcast_part2.ts', 'gone.ts', '.'] });
});

after(async () => {
  if (app) await app.stop();
  for (const child of [notifier, bus?.child]) if (child && child.exitCode === null) child.kill();
  if (dir) removeDir(dir);
});

// --- helpers --------------------------------------------------------------------------------

const { text, click, setLang, waitText } = pageActions(() => app, { timeoutMs: DEFAULT_TIMEOUT_MS });

const mainWindow = () => app.mainWindow();

// The program's other visible windows that are dialogs (GTK's own 1 x 1 helper windows left out).
function dialogs() {
  const main = mainWindow();
  return app.xdotool('search', '--onlyvisible', '--class', 'media.zelvan.Extractor').split('\n')
    .filter((id) => id && id !== main)
    .filter((id) => Number(app.xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x/)[1]) > 50);
}

// The X screen cut to the window (top left, no window manager), or the whole screen.
async function shot(name, { whole = false } = {}) {
  if (!shots) return;
  const file = join(shots, `${name}.png`);
  if (whole) await app.screenScreenshot(file);
  else await app.windowShot(file);
}

// What the program could not take is named under the recordings, one line each, without a dialog.
async function refusalsNamed(name, expected) {
  const notice = await waitUntil(async () => (await text('selectionNotice')) || null, { what: 'the refusals under the recordings' });
  for (const line of expected) assert.ok(notice.split('\n').includes(line), `${JSON.stringify(line)} in ${JSON.stringify(notice)}`);
  assert.equal(dialogs().length, 0, 'no dialog for what the notice says');
  await shot(name);
}

// --- flows ----------------------------------------------------------------------------------

test('recordings given on the command line are chosen; the missing and the folder are named', { skip }, async () => {
  await waitText('sourcePathBox', '۲ فایل: broadcast_part1.ts، broadcast_part2.ts');
  assert.equal(await app.execute('return document.getElementById("sourcePathBox").title;'),
    `${join(rec, 'broadcast_part1.ts')}\n${join(rec, 'broadcast_part2.ts')}`, 'relative paths taken from the starting directory');
  await refusalsNamed('01-command-line-refused-fa', ['\u200f«gone.ts» پیدا نشد.', `\u200f«${rec.split('/').pop()}» فایل نیست.`]);
  await shot('02-command-line-fa');
});

test('the recordings dialog speaks Persian and lists upper-case recordings', { skip }, async () => {
  await click('chooseFileBtn');
  const dialog = await app.waitForWindow('^باز کردن فایل$');
  app.keyInto(dialog, 'ctrl+l');
  app.typeInto(dialog, `${rec}/`);
  app.keyInto(dialog, 'Return'); // into the folder: its list shows what the filter offers
  if (shots) {
    await sleep(1000); // a look review only: the list drawn
    await shot('03-file-dialog-fa', { whole: true });
  }
  app.keyInto(dialog, 'Escape');
  await waitUntil(() => {
    if (app.windowsNamed('^باز کردن فایل$').length === 0) return true;
    app.keyInto(dialog, 'Escape');
    return false;
  }, { what: 'the dialog to close', intervalMs: 500 });
  assert.equal(await text('sourcePathBox'), '۲ فایل: broadcast_part1.ts، broadcast_part2.ts', 'a cancelled dialog adds nothing');
});

test('the folder dialog speaks English after the switch; the chosen folder is shown', { skip }, async () => {
  await setLang('en');
  await click('chooseDirBtn');
  if (shots) {
    await app.waitForWindow('^Select Folder$');
    await sleep(1000); // a look review only: the dialog drawn
    await shot('04-folder-dialog-en', { whole: true });
  }
  await app.chooseInDialog('^Select Folder$', join(dir, 'home', 'out'));
  await waitText('outputPathBox', 'Location: out');
});

test('recordings dropped on the window join the selection; what is not a file is named; the page stays', { skip }, async () => {
  const uris = [pathToFileURL(join(rec, 'REC 3.TS')).href, pathToFileURL(rec).href, 'https://example.org/rec.ts',
    pathToFileURL(join(rec, 'notes.txt')).href];
  assert.match(uris[0], /REC%203\.TS$/);
  const drop = spawnSync(xdndDrop, [mainWindow(), '360', '300', ...uris],
    { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8', timeout: 30_000 });
  assert.equal(drop.status, 0, drop.stderr);
  assert.equal(drop.stdout.trim(), 'accepted');
  await waitText('sourcePathBox', '3 files: broadcast_part1.ts, broadcast_part2.ts, REC 3.TS');
  await refusalsNamed('05-drop-refused-en', [`"${rec.split('/').pop()}" is not a file.`, '"rec.ts" is not a file on this computer.',
    '"notes.txt" was left out: it is not a recording (.ts, .trp, .mts or .m2ts).']);
  assert.equal(await app.execute('return location.href;'), 'zelvan://app/index.html');
  await shot('06-dropped-en');
});

test('a second launch hands its recordings to the open window and ends', { skip }, async () => {
  const second = spawnSync(binary, ['many_files.ts', 'broadcast_part1.ts'], {
    cwd: rec, env: { ...process.env, ...env, DISPLAY: app.display, GTK_USE_PORTAL: '0', NO_AT_BRIDGE: '1' },
    encoding: 'utf8', timeout: 60_000,
  });
  assert.equal(second.status, 0, second.stderr);
  await waitText('sourcePathBox', '4 files: broadcast_part1.ts, broadcast_part2.ts, REC 3.TS, many_files.ts');
  assert.equal(app.xdotool('search', '--onlyvisible', '--class', 'media.zelvan.Extractor').split('\n').filter(Boolean)
    .filter((id) => app.xdotool('getwindowgeometry', id).includes('720x860')).length, 1, 'still one window');
});

test('a run longer than ten seconds that ends out of sight is announced in Persian', { skip }, async () => {
  await setLang('fa');
  // The second part is a terabyte of zeros (a sparse file, as a dead signal leaves): the reader
  // searches it for packets until the run is stopped, after more than ten seconds.
  const slow = join(dir, 'slow');
  copyFileSync(join(rec, 'broadcast_part1.ts'), join(slow, 'slow_1.ts'));
  const zeros = join(slow, 'slow_2.ts');
  closeSync(openSync(zeros, 'w'));
  truncateSync(zeros, 2 ** 40);
  const root = spawnSync('xwininfo', ['-root'], { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' })
    .stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
  // Out of sight: the focus on the screen's root and the pointer off the window (without a window
  // manager GTK takes the window under the pointer as focused).
  app.xdotool('mousemove', '1200', '1000');
  app.xdotool('windowfocus', root);
  await app.recordEvents('extraction-event');
  assert.equal(await app.invoke('start_extraction', { sourcePaths: [join(slow, 'slow_1.ts'), zeros], outputDir: join(dir, 'out-slow') }), null);
  // The program times the run from its `started` event, which it sees before the page does: once
  // the page has had it for more than ten seconds, the run is longer than ten seconds by the
  // program's clock too. Nothing may be announced meanwhile.
  await waitUntil(async () => (await app.events()).some((e) => e.payload.type === 'started'), { what: 'the start of the run' });
  const seenStart = Date.now();
  const state = await waitUntil(() => (existsSync(noticeLog()) && 'announced') || (Date.now() - seenStart > 10_250 && 'long'),
    { what: 'a run longer than ten seconds', intervalMs: 250 });
  assert.equal(state, 'long', 'nothing is announced while the run goes on');
  await app.invoke('cancel_extraction', {});
  const notices = await waitUntil(() => existsSync(noticeLog()) && readFileSync(noticeLog(), 'utf8').trim().split('\n').map((l) => JSON.parse(l)),
    { what: 'the notification', timeoutMs: 90_000, intervalMs: 500 });
  assert.equal(notices.length, 1);
  assert.equal(notices[0].summary, 'استخراج متوقف شد');
  assert.match(notices[0].body, /^[۰-۹]+ فایل/);
  assert.equal(notices[0].app, 'Zelvan Extractor');
});

test('the output folder is remembered after a restart, in both languages and narrow', { skip }, async () => {
  await app.restart({ env, cwd: rec, args: ['broadcast_part1.ts', 'REC 3.TS'] });
  await waitText('sourcePathBox', '۲ فایل: broadcast_part1.ts، REC 3.TS');
  await waitText('outputPathBox', 'محل: out');
  assert.equal(await app.execute('return document.getElementById("outputPathBox").title;'), join(dir, 'home', 'out'));
  await shot('07-restarted-fa');
  await setLang('en');
  await waitText('outputPathBox', 'Location: out');
  await shot('08-restarted-en');
  await app.webdriver('POST', '/window/rect', { width: 360, height: 860 });
  await app.settlePaint();
  await shot('09-narrow-en');
  await setLang('fa');
  await shot('10-narrow-fa');
});

function once(child) {
  return child.exitCode !== null ? Promise.resolve() : new Promise((resolve) => child.on('exit', resolve));
}
