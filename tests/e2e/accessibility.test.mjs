// The window for people who use a keyboard, a screen reader or a high contrast: axe-core in the
// real window's page in every state of a run and of the menus, in both languages (no critical
// and no serious violation), and a whole run done with the keyboard alone.
//
// The file runs in a network namespace of its own with only loopback up, where the system allows
// it (the share then finds no network and says so, as on a computer without one).
import { fileURLToPath } from 'node:url';
import { rerunInPrivateNetwork } from './private_network.mjs';

rerunInPrivateNetwork(import.meta.url);

const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { existsSync, mkdirSync, readFileSync, rmSync } = await import('node:fs');
const { createRequire } = await import('node:module');
const { dirname, join, resolve } = await import('node:path');
const {
  makeTempDir, makeUiRecordings, OPEN_FILE_TITLE, pageActions, removeDir, SELECT_FOLDER_TITLE, startApp, toolsMissing, waitUntil,
} = await import('./harness.mjs');
const { TEXTS } = await import('../../ui/texts.js');

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.ZELVAN_EXTRACTOR || join(root, 'build', 'src', 'main', 'zelvan-extractor');
const makeRecording = process.env.ZELVAN_MAKE_RECORDING || join(root, 'build', 'tests', 'e2e', 'e2e_make_recording');
let axeSource = null;
try {
  axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch (_) {
  // reported below
}
const why = toolsMissing() || (axeSource ? null : 'axe-core is not installed (npm install)')
  || [binary, makeRecording].map((p) => (existsSync(p) ? null : `no program at ${p}`)).find(Boolean);
const skip = why ? `end-to-end run not possible: ${why}` : false;

let app;
let dir;
const rec = (name) => join(dir, 'rec', name);

before(async () => {
  if (skip) return;
  dir = makeTempDir('zelvan-a11y-e2e-');
  for (const sub of ['rec', 'home', 'home/out', 'home/keys', 'data', 'state', 'config']) mkdirSync(join(dir, sub));
  makeUiRecordings(makeRecording, join(dir, 'rec'));
  app = await startApp({
    binary,
    env: { HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_STATE_HOME: join(dir, 'state'), XDG_CONFIG_HOME: join(dir, 'config') },
  });
});

after(async () => {
  if (app) await app.stop();
  if (dir) removeDir(dir);
});

const {
  look, text, click, setLang, waitFor, ended, chooseFolder, select, cancelIfRunning,
} = pageActions(() => app);
const mainWindow = () => app.mainWindow();

// axe-core in the page as it is now: the critical and serious violations, with their elements.
async function violations() {
  const injected = await app.execute('return typeof window.axe === "object";');
  if (!injected) await app.execute(`${axeSource}\nreturn true;`);
  return app.executeAsync(`const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] }).then(
      (r) => done(r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
        .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }))),
      (e) => done([{ id: 'axe failed', impact: 'critical', nodes: [String(e)] }]));`);
}

const checked = [];
async function checkBothLanguages(state) {
  for (const lang of ['fa', 'en']) {
    await setLang(lang);
    await app.settlePaint();
    assert.deepEqual(await violations(), [], `${state}, ${lang}`);
    checked.push(`${state} (${lang})`);
  }
}

async function runToEnd(paths) {
  await select(paths);
  await click('startBtn');
  await waitFor('the end of the run', ended);
}

test('axe-core finds no critical or serious violation in any state, in either language', { skip }, async () => {
  await waitFor('the version badge', async () => (await text('appVersionBadge')) === 'v2.0.3');
  await checkBothLanguages('first start');
  for (const lang of ['fa', 'en']) {
    await setLang(lang);
    const [scroll, client] = await app.execute('const c = document.querySelector(".content"); return [c.scrollHeight, c.clientHeight];');
    assert.ok(scroll <= client, `${lang}: the first start fits the window without scrolling (${scroll} > ${client})`);
  }
  await click('settingsBtn');
  await checkBothLanguages('settings menu');
  await click('satelliteToggleBtn');
  await checkBothLanguages('instructions');
  await click('satelliteToggleBtn');
  await click('startBtn');
  await checkBothLanguages('start refused: no recordings');
  await select([rec('broadcast_part1.ts'), rec('broadcast_part3.ts')], [{ path: rec('notes.txt'), reason: 'notRecording' }]);
  await click('startBtn');
  await checkBothLanguages('selection notices and start refused: no folder');
  await chooseFolder(join(dir, 'home', 'out'));

  await select([rec('long_1.ts'), rec('long_2.ts')]);
  await click('startBtn');
  await waitFor('a run under way with its measures', async () => !(await look('progressMeasures')).hidden || (await ended()));
  if (!(await ended())) await checkBothLanguages('running');
  await cancelIfRunning();
  await waitFor('the cancelled end', ended);
  await click('fileListToggleBtn');
  await checkBothLanguages('stopped, files listed');

  await runToEnd([rec('broadcast_part1.ts'), rec('broadcast_part2.ts')]);
  await click('fileListToggleBtn');
  await click('diagnosticsToggleBtn');
  await checkBothLanguages('complete, files and summary open');
  await runToEnd([rec('cut.ts')]);
  await click('fileListToggleBtn');
  await checkBothLanguages('complete with incomplete files');
  await runToEnd([rec('no_records.ts')]);
  await checkBothLanguages('no records');
  await select([rec('gone_1.ts')]);
  rmSync(rec('gone_1.ts'));
  await click('startBtn');
  await waitFor('the failure', ended);
  await checkBothLanguages('failed');

  await runToEnd([rec('broadcast_part1.ts')]);
  await click('shareWifiBtn');
  await waitFor('the share to answer', async () => !(await look('wifiError')).hidden || !(await look('wifiRunning')).hidden);
  await checkBothLanguages('share screen');
  await click('backToExtractorBtn');
  assert.ok(checked.length >= 22, checked.join(', '));
});

// The keyboard alone: what has the focus, and whether its ring shows.
const focused = () => app.execute(`const e = document.activeElement; const s = getComputedStyle(e);
  return { id: e.id, ring: s.boxShadow !== 'none' || (s.outlineStyle !== 'none' && s.outlineWidth !== '0px') };`);

// How many times the focus has moved in the page (counted from the first call).
const focusMoves = () => app.execute(`if (window.__focusMoves === undefined) {
    window.__focusMoves = 0;
    document.addEventListener('focusin', () => { window.__focusMoves += 1; });
  }
  return window.__focusMoves;`);

async function tabTo(id, key = 'Tab') {
  const win = mainWindow();
  for (let i = 0; i < 30; i += 1) {
    const before = await focusMoves();
    app.keyInto(win, key);
    await waitUntil(async () => (await focusMoves()) > before, { timeoutMs: 2_000, intervalMs: 20 }).catch(() => {});
    const now = await focused();
    if (now.id === id) {
      assert.ok(now.ring, `${id} shows its focus ring`);
      return;
    }
  }
  throw new Error(`${id} was not reached with ${key}`);
}

// A key into the window, then the state it should bring about.
async function press(key, what, test) {
  app.keyInto(mainWindow(), key);
  await waitFor(what, test);
}
const shown = async (id) => !(await look(id)).hidden;

const inDialog = (title, path) => app.chooseInDialog(title, path);

test('a whole run with the keyboard alone, from the first control to the share screen and back', { skip }, async () => {
  await app.restart({ env: { HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_STATE_HOME: join(dir, 'state'), XDG_CONFIG_HOME: join(dir, 'config') } });
  await waitFor('the version badge', async () => (await text('appVersionBadge')) === 'v2.0.3');
  await setLang('en');
  await app.execute('document.activeElement.blur(); return true;');
  // The settings menu opens from the keyboard and Escape closes it, the focus back on its button.
  await tabTo('settingsBtn');
  await press('Return', 'the settings menu', () => shown('settingsMenu'));
  await press('Escape', 'Escape to close the menu', async () => !(await shown('settingsMenu')));
  assert.equal((await focused()).id, 'settingsBtn', 'the focus back on the menu\'s button');
  await tabTo('satelliteToggleBtn');
  await press('space', 'the instructions', () => shown('instructionsDropdown'));
  await press('Escape', 'Escape to close the instructions', async () => !(await shown('instructionsDropdown')));

  if (!(await look('clearFilesBtn')).hidden) {
    await tabTo('clearFilesBtn');
    await press('Return', 'the selection cleared', async () => !(await shown('clearFilesBtn')));
    assert.equal((await focused()).id, 'chooseFileBtn', 'the focus stays in the step when the clear button goes');
  } else {
    await tabTo('chooseFileBtn');
  }
  // A name typed into the dialog that names nothing is checked as a drop is: named, not added.
  app.keyInto(mainWindow(), 'Return');
  await inDialog(OPEN_FILE_TITLE, rec('gone_9.ts'));
  await waitFor('the refusal under the recordings', async () => (await text('selectionNotice')) === '"gone_9.ts" was not found.');
  assert.equal(await text('sourcePathBox'), TEXTS.en.noFileSelected);
  assert.equal((await focused()).id, 'chooseFileBtn', 'the focus back on the button after the dialog');
  app.keyInto(mainWindow(), 'Return');
  await inDialog(OPEN_FILE_TITLE, rec('broadcast_part1.ts'));
  await waitFor('the recording chosen', async () => (await text('sourcePathBox')) === 'broadcast_part1.ts');
  await tabTo('chooseDirBtn');
  app.keyInto(mainWindow(), 'Return');
  await inDialog(SELECT_FOLDER_TITLE, join(dir, 'home', 'keys'));
  await waitFor('the folder chosen', async () => (await text('outputPathBox')) === 'Location: keys');
  await tabTo('startBtn');
  await press('Return', 'the end of the run', async () => (await look('resultsCard')).hidden === false && ended());
  assert.equal(await text('resultsTitle'), TEXTS.en.finishedTitle);
  await tabTo('fileListToggleBtn');
  await press('Return', 'the file list open', async () => (await look('fileListWrap')).classes.includes('open'));
  await tabTo('fileList'); // a list longer than its frame scrolls from the keyboard
  await tabTo('diagnosticsToggleBtn');
  await press('space', 'the summary open', async () => (await look('diagnosticsWrap')).classes.includes('open'));
  await tabTo('shareWifiBtn');
  await press('Return', 'the share screen', async () => (await look('wifiScreen')).classes.includes('is-active'));
  assert.equal((await focused()).id, 'backToExtractorBtn', 'the focus moves with the screen');
  await waitFor('the share to answer', async () => !(await look('wifiError')).hidden || !(await look('wifiRunning')).hidden);
  await press('Escape', 'the extractor screen', async () => (await look('extractorScreen')).classes.includes('is-active'));
  assert.equal((await focused()).id, 'shareWifiBtn', 'and back to the button that opened it');
  await app.invoke('stop_wifi_share');
});
