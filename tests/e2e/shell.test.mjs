// The program as a person meets it: the window, the page's boot, the bridge and its error texts,
// a whole extraction, the native file dialogs, opening paths and addresses, navigation, and
// local storage across a restart.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  makeTempDir, OPEN_FILE_TITLE, removeDir, SELECT_FOLDER_TITLE, startApp, toolsMissing, waitUntil,
} from './harness.mjs';

const binary = process.env.ZELVAN_EXTRACTOR;
const makeRecording = process.env.ZELVAN_MAKE_RECORDING;
// Where the window's picture of the blank-page check is kept (the test's own folder without it).
const artifacts = process.env.ZELVAN_E2E_ARTIFACTS;
const skip = !binary || !makeRecording ? 'ZELVAN_EXTRACTOR / ZELVAN_MAKE_RECORDING not set' : toolsMissing();
if (skip) console.log(`# end-to-end tests skipped: ${skip}`);

describe('the program', { skip: skip || false }, () => {
  let app;
  let home;
  let openerLog;

  before(async () => {
    home = makeTempDir();
    if (artifacts) mkdirSync(artifacts, { recursive: true });
    // A stand-in default application for folders, chosen through the user's mimeapps.list the
    // way a desktop's file manager is, that records how it was called.
    openerLog = join(home, 'opened.log');
    const opener = join(home, 'opener.sh');
    writeFileSync(opener, `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${openerLog}'\n`);
    chmodSync(opener, 0o755);
    mkdirSync(join(home, 'data', 'applications'), { recursive: true });
    mkdirSync(join(home, 'config'), { recursive: true });
    writeFileSync(join(home, 'data', 'applications', 'zelvan-test-opener.desktop'),
      `[Desktop Entry]\nType=Application\nName=Opener\nExec=${opener} %f\nMimeType=inode/directory;\n`);
    writeFileSync(join(home, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=zelvan-test-opener.desktop\n');
    app = await startApp({ binary, env: environment() });
  });

  after(async () => {
    await app?.stop();
    if (home) removeDir(home);
  });

  function environment() {
    return {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_STATE_HOME: join(home, 'state'),
    };
  }

  function mainWindow() {
    const id = app.xdotool('search', '--onlyvisible', '--class', 'media.zelvan.Extractor').split('\n')[0];
    assert.ok(id, 'the window is mapped');
    return id;
  }

  test('one window of 720 x 860 with an empty title', () => {
    const id = mainWindow();
    assert.match(app.xdotool('getwindowgeometry', id), /Geometry: 720x860/);
    assert.equal(app.xdotool('getwindowname', id), '');
    // The built-in icon: one image of 32 x 32.
    const icon = spawnSync('xprop', ['-id', id, '_NET_WM_ICON'], { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' });
    if (icon.status === 0) assert.deepEqual(icon.stdout.match(/Icon \(\d+ x \d+\)/g), ['Icon (32 x 32)']);
  });

  test('the page boots and shows the version', async () => {
    const badge = await waitUntil(() => app.execute('return document.getElementById("appVersionBadge").textContent;'),
      { what: 'the version badge' });
    assert.equal(badge, 'v2.0.3');
    assert.equal(await app.invoke('get_app_version'), '2.0.3');
  });

  test('the bridge answers its own error texts', async () => {
    const cases = [
      ['unknown command', 'no_such_command', {}, 'Command no_such_command not found'],
      ['missing key', 'start_extraction', { sourcePaths: ['/a.ts'] }, 'command start_extraction missing required key outputDir'],
      ['value of the wrong form', 'start_extraction', { sourcePaths: '/a.ts', outputDir: '/o' },
        'invalid args `sourcePaths` for command `start_extraction`: invalid type: string "/a.ts", expected a sequence'],
      ['operation outside the permissions', 'plugin:fs|read_file', { path: '/etc/passwd' }, 'Command plugin:fs|read_file not allowed by ACL'],
      ['empty recording list', 'start_extraction', { sourcePaths: [], outputDir: '/o' }, 'No source files selected'],
    ];
    for (const [why, command, args, text] of cases) {
      await assert.rejects(app.invoke(command, args), (error) => {
        assert.equal(error.bridgeError.message, text, why);
        assert.equal(error.bridgeError.code, why === 'empty recording list' ? 'no_sources' : 'bridge', why);
        return true;
      });
    }
  });

  test('open_path hands the path alone to the default application; a wrong key is dropped unanswered', async () => {
    // A forged invocation with a wrong key (and one without a key) must never run; the folder it
    // names exists, so it would reach the opener if it ran.
    await app.execute(`
      const channel = window.webkit.messageHandlers.zelvan;
      channel.postMessage(JSON.stringify({ key: '00000000000000000000', id: 1e9, cmd: 'open_path', args: { path: ${JSON.stringify(home)} } }));
      channel.postMessage(JSON.stringify({ id: 1e9 + 1, cmd: 'open_path', args: { path: ${JSON.stringify(home)} } }));`);
    const odd = join(home, "a folder; it's $(here)");
    const second = join(home, 'second');
    mkdirSync(odd);
    mkdirSync(second);
    assert.equal(await app.invoke('open_path', { path: odd }), null);
    await waitUntil(() => existsSync(openerLog), { what: 'the opener' });
    // A second opening after the first has run: had the forged ones started, they would be in
    // the log by now too.
    assert.equal(await app.invoke('open_path', { path: second }), null);
    const log = await waitUntil(() => {
      const text = readFileSync(openerLog, 'utf8');
      return text.includes(`|${second}`) && text;
    }, { what: 'the second opening' });
    assert.equal(log, `1|${odd}\n1|${second}\n`);
    await assert.rejects(app.invoke('open_path', { path: join(home, 'missing') }), (error) => {
      assert.equal(error.bridgeError.message, `Error when getting information for file \u201c${join(home, 'missing')}\u201d: No such file or directory`);
      assert.deepEqual([error.bridgeError.code, error.bridgeError.subject, error.bridgeError.system_error],
        ['open_path', join(home, 'missing'), 'ENOENT']);
      return true;
    });
  });

  test('openExternal refuses file: addresses', async () => {
    await assert.rejects(app.bridgeCall('openExternal', 'file:///etc/passwd'), /Not allowed to open url file:\/\/\/etc\/passwd/);
    await assert.rejects(app.bridgeCall('openExternal', 'javascript:alert(1)'));
  });

  test('the view never leaves the page', async () => {
    await app.execute('window.__stayed = true; location.href = "http://127.0.0.1:9/elsewhere";');
    // A round trip through native code comes after the refused navigation's decision.
    assert.equal(await app.invoke('get_app_version'), '2.0.3');
    assert.equal(await app.execute('return location.href;'), 'zelvan://app/index.html');
    assert.equal(await app.execute('return window.__stayed === true;'), true);
    await app.execute('location.href = "file:///etc/hostname";');
    assert.equal(await app.invoke('get_app_version'), '2.0.3');
    assert.equal(await app.execute('return window.__stayed === true;'), true);
  });

  test('missing assets answer 404', async () => {
    const status = await app.executeAsync(`const done = arguments[arguments.length - 1];
      fetch('zelvan://app/no-such-file.js').then((r) => done(r.status), (e) => done(String(e)));`);
    assert.equal(status, 404);
    const css = await app.executeAsync(`const done = arguments[arguments.length - 1];
      fetch('zelvan://app/style.css').then((r) => done(r.headers.get('content-type')), (e) => done(String(e)));`);
    assert.equal(css, 'text/css; charset=utf-8');
  });

  test('a whole extraction through nativeBridge, events in order, report before finished', async () => {
    const work = join(home, 'extraction');
    mkdirSync(work);
    const made = spawnSync(makeRecording, [work], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const parts = made.stdout.split('\n').filter(Boolean);
    assert.equal(parts.length, 2);
    const out = join(work, 'out');
    await app.recordEvents('extraction-event', 'diagnostic-report-ready');
    assert.equal(await app.invoke('start_extraction', { sourcePaths: parts, outputDir: out, ignored: true }), null);
    const events = await waitUntil(async () => {
      const seen = await app.events();
      return seen.some((e) => e.name === 'extraction-event' && ['finished', 'failed'].includes(e.payload.type)) && seen;
    }, { what: 'the end of the extraction' });
    const types = events.map((e) => (e.name === 'extraction-event' ? e.payload.type : e.name));
    assert.equal(types[0], 'started');
    assert.equal(types.at(-1), 'finished', JSON.stringify(types));
    assert.equal(types.at(-2), 'diagnostic-report-ready');
    assert.equal(types.filter((t) => t === 'diagnostic-report-ready').length, 1);
    const completed = events.filter((e) => e.payload.type === 'fileCompleted').map((e) => e.payload.name);
    // The repeated hello.txt may be reported again or skipped; each file is there once.
    assert.deepEqual([...new Set(completed)], ['hello.txt', 'docs/readme.md', 'photo.bin']);
    assert.equal(readFileSync(join(out, 'hello.txt'), 'utf8'), 'hello from the broadcast\n');
    assert.equal(readFileSync(join(out, 'docs', 'readme.md'), 'utf8'), '# Zelvan\n');
    const report = events.find((e) => e.name === 'diagnostic-report-ready').payload;
    assert.ok(existsSync(report.reportPath ?? report.report_path), 'the report exists when announced');
    assert.equal(typeof await app.invoke('read_last_diagnostic_report', { outputDir: out }), 'string');
  });

  test('the recordings dialog: cancelled gives [], confirmed gives the chosen file', async () => {
    const folder = join(home, 'recordings');
    mkdirSync(folder);
    writeFileSync(join(folder, 'take 1.ts'), 'x');
    const pick = async (command, answer) => {
      await app.execute(`window.__pick = 'pending';
        nativeBridge.invoke(arguments[0]).then((v) => { window.__pick = { ok: v }; }, (e) => { window.__pick = { error: e }; });`,
      [command]);
      const dialog = await app.waitForWindow(command === 'pick_source_files' ? OPEN_FILE_TITLE : SELECT_FOLDER_TITLE);
      await answer(dialog);
      return waitUntil(async () => {
        const result = await app.execute('return window.__pick;');
        return result !== 'pending' && result;
      }, { what: `the answer of ${command}` });
    };
    const noDialogLeft = () => waitUntil(() => [OPEN_FILE_TITLE, SELECT_FOLDER_TITLE].every((t) => app.windowsNamed(t).length === 0),
      { what: 'the dialog to close' });
    assert.deepEqual(await pick('pick_source_files', (id) => app.keyInto(id, 'Escape')), { ok: [] });
    await noDialogLeft();
    assert.deepEqual(await pick('pick_output_directory', (id) => app.keyInto(id, 'Escape')), { ok: null });
    await noDialogLeft();
    const chosen = join(folder, 'take 1.ts');
    const confirmed = await pick('pick_source_files', async (id) => {
      app.keyInto(id, 'ctrl+l');
      app.typeInto(id, chosen);
      // The location entry completes names from a folder it reads in the background; let it
      // finish before Return, or the key may go to the completion instead of the dialog.
      await sleep(1000);
      await app.reviewShot('shell-file-dialog.png');
      app.keyInto(id, 'Return');
    });
    assert.deepEqual(confirmed, { ok: [chosen] });
  });

  test('showMessage shows a native dialog and settles once it is closed', async () => {
    const main = mainWindow();
    await app.execute(`window.__message = 'pending';
      nativeBridge.showMessage('Disk full', { kind: 'error' }).then(() => { window.__message = 'closed'; });`);
    const dialog = await waitUntil(() => app.xdotool('search', '--onlyvisible', '--class', 'media.zelvan.Extractor')
      .split('\n').find((id) => id && id !== main), { what: 'the message dialog' });
    assert.equal(await app.execute('return window.__message;'), 'pending');
    // Titled with the program's name in the page's language, not left nameless.
    const lang = await app.execute('return document.documentElement.lang;');
    assert.equal(app.xdotool('getwindowname', dialog), lang === 'en' ? 'Zelvan Extractor' : 'استخراج فایل\u200cهای زلوان');
    await app.reviewShot('shell-message-dialog.png');
    app.keyInto(dialog, 'Return');
    await waitUntil(async () => (await app.execute('return window.__message;')) === 'closed', { what: 'the promise' });
  });

  test('a screenshot of the window shows the page', async () => {
    const file = join(artifacts ?? home, 'window.png');
    await app.screenScreenshot(file);
    // A blank view (nothing painted) is one flat colour; the page is not.
    const id = mainWindow();
    const geometry = app.xdotool('getwindowgeometry', id).match(/Position: (\d+),(\d+)/);
    const crop = `720x860+${geometry[1]}+${geometry[2]}`;
    const deviation = spawnSync('convert', [file, '-crop', crop, '-format', '%[fx:standard_deviation]', 'info:'],
      { encoding: 'utf8' }).stdout;
    assert.ok(Number(deviation) > 0.02, `the window area is not blank (deviation ${deviation})`);
  });

  test('local storage survives a restart', async () => {
    await app.execute('localStorage.setItem("zelvan-e2e", "kept");');
    await app.restart({ env: environment() });
    assert.equal(await app.execute('return localStorage.getItem("zelvan-e2e");'), 'kept');
  });
});

test('without a display the program stops at once with status 101 and says why', { skip: !binary && 'ZELVAN_EXTRACTOR not set' }, () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 60_000 });
  assert.equal(run.status, 101);
  assert.match(run.stderr, /cannot open the display/);
  assert.equal(run.stderr.trim().split('\n').length, 1, run.stderr);
});
