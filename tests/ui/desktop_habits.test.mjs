// Recordings that reach the page from outside it, and the output folder kept across restarts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openedRecordings } from '../../ui/desktop_habits.js';
import { fakeBridge, openPage, standardAnswers, startRun } from './page_harness.mjs';

test('refused recordings are named, one line each, in the page language', () => {
  const payload = {
    paths: ['/r/rec_1.ts', 7],
    refused: [
      { path: '/r/gone.ts', reason: 'missing' },
      { path: '/r/folder', reason: 'notFile' },
      { path: '/r/locked.ts', reason: 'unreadable' },
      { path: 'https://example.org/rec.ts', reason: 'notLocal' },
    ],
  };
  assert.deepEqual(openedRecordings('en', payload), {
    paths: ['/r/rec_1.ts'],
    refusal: '"gone.ts" was not found.\n"folder" is not a file.\n"locked.ts" cannot be read.\n"rec.ts" is not a file on this computer.',
  });
  const fa = openedRecordings('fa', payload).refusal.split('\n');
  const rlm = '\u200f'; // keeps a line that opens with a Latin name right to left
  assert.deepEqual(fa, [`${rlm}«gone.ts» پیدا نشد.`, `${rlm}«folder» فایل نیست.`, `${rlm}«locked.ts» خوانده نمی\u200cشود.`,
    `${rlm}«rec.ts» فایلی روی این رایانه نیست.`]);
  assert.deepEqual(openedRecordings('en', null), { paths: [], refusal: '' }, 'a malformed payload adds nothing');
});

test('recordings-added joins the selection once per path; refusals show as errors', async () => {
  const page = openPage({ stored: 'en' });
  await page.settle();
  page.bridge.emit('recordings-added', { paths: ['/r/rec_1.ts', '/r/rec_2.ts'], refused: [] });
  page.bridge.emit('recordings-added', { paths: ['/r/rec_2.ts', '/r/rec_3.ts'], refused: [{ path: '/r/x.ts', reason: 'missing' }] });
  await page.settle();
  assert.equal(page.text('sourcePathBox'), '3 files: rec_1.ts, rec_2.ts, rec_3.ts');
  assert.deepEqual(page.bridge.messages.map((m) => m.text), ['Error: "x.ts" was not found.']);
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
