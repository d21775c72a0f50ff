// Recordings that reach the page from outside it, and the output folder kept across restarts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openedRecordings, refusalText } from '../../ui/desktop_habits.js';
import { fakeBridge, openPage, standardAnswers, startRun } from './page_harness.mjs';

test('refused recordings are named, one line each, in the page language', () => {
  const payload = {
    paths: ['/r/rec_1.ts', 7],
    refused: [
      { path: '/r/gone.ts', reason: 'missing' },
      { path: '/r/folder', reason: 'notFile' },
      { path: '/r/locked.ts', reason: 'unreadable' },
      { path: 'https://example.org/rec.ts', reason: 'notLocal' },
      { path: '/r/notes.txt', reason: 'notRecording' },
    ],
  };
  const { paths, refused } = openedRecordings(payload);
  assert.deepEqual(paths, ['/r/rec_1.ts']);
  assert.equal(refusalText('en', refused),
    '"gone.ts" was not found.\n"folder" is not a file.\n"locked.ts" cannot be read.\n"rec.ts" is not a file on this computer.\n'
    + '"notes.txt" was left out: it is not a recording (.ts, .trp, .mts or .m2ts).');
  const fa = refusalText('fa', refused).split('\n');
  const rlm = '\u200f'; // keeps a line that opens with a Latin name right to left
  assert.deepEqual(fa, [`${rlm}«gone.ts» پیدا نشد.`, `${rlm}«folder» فایل نیست.`, `${rlm}«locked.ts» خوانده نمی\u200cشود.`,
    `${rlm}«rec.ts» فایلی روی این رایانه نیست.`, `${rlm}«notes.txt» اضافه نشد: فایل ضبط\u200cشده نیست (\u200e.ts، \u200e.trp، \u200e.mts یا \u200e.m2ts).`]);
  assert.deepEqual(openedRecordings(null), { paths: [], refused: [] }, 'a malformed payload adds nothing');
});

test('recordings-added joins the selection once per path; what was left out is named under the recordings', async () => {
  const page = openPage({ stored: 'en' });
  await page.settle();
  page.bridge.emit('recordings-added', { paths: ['/r/rec_1.ts', '/r/rec_2.ts'], refused: [] });
  page.bridge.emit('recordings-added', { paths: ['/r/rec_2.ts', '/r/rec_3.ts'], refused: [{ path: '/r/x.ts', reason: 'missing' }] });
  await page.settle();
  assert.equal(page.text('sourcePathBox'), '3 files: rec_1.ts, rec_2.ts, rec_3.ts');
  assert.match(page.text('selectionNotice'), /^"x\.ts" was not found\.\nAlready chosen, not added again: /);
  assert.deepEqual(page.bridge.messages, [], 'no dialog for what the notice says');
  page.setLang('fa');
  assert.match(page.text('selectionNotice'), /^\u200f«x\.ts» پیدا نشد\./, 'the notice follows the language');
  page.close();
});

test('during a run the selection is locked against recordings from outside', async () => {
  const page = openPage({ stored: 'en' });
  await page.settle();
  await startRun(page);
  page.bridge.emit('recordings-added', { paths: ['/r/late.ts'], refused: [] });
  await page.settle();
  assert.equal(page.text('sourcePathBox'), 'rec_part1.ts');
  page.close();
});

test('the chosen output folder is shown again after a restart', async () => {
  const first = openPage({ stored: 'en' });
  await first.settle();
  assert.equal(first.text('outputPathBox'), 'Location: None');
  first.click('chooseDirBtn');
  await first.settle();
  const kept = first.window.localStorage.getItem('zelvan-output-dir');
  first.close();
  assert.equal(kept, '/home/u/out');
  const bridge = fakeBridge(standardAnswers());
  const again = openPage({ bridge, stored: 'en', outputDir: kept });
  await again.settle();
  assert.equal(again.text('outputPathBox'), 'Location: out');
  again.close();
});
