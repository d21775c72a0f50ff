// Sizes, durations, display names and the texts built from them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  currentFileParts, errorLine, fileCountText, finishedSummaryParts, finishedSummaryText, joinParts,
  progressCaptionParts, progressPercent,
} from '../../ui/captions.js';
import { displayName, errorText, formatDuration, formatSize } from '../../ui/format.js';
import { outputSelectionText, sourceSelectionText } from '../../ui/selection.js';

test('formatSize picks the unit by powers of 1024, Latin digits', () => {
  const cases = [
    // [bytes, expected, why]
    [0, '0 B', 'zero'],
    [1023, '1023 B', 'largest byte count'],
    [1024, '1.0 KB', 'first kibibyte'],
    [1536, '1.5 KB', 'one decimal'],
    [1024 * 1024 - 1, '1024.0 KB', 'rounds within the KB band, never jumps a unit early'],
    [5 * 1024 * 1024, '5.0 MB', 'mebibytes'],
    [5 * 1024 ** 3, '5.00 GB', 'gibibytes with two decimals'],
    [8 * 1024 ** 4, '8192.00 GB', 'no unit above GB'],
    [undefined, '0 B', 'a missing size counts 0'],
  ];
  for (const [bytes, expected, why] of cases) assert.equal(formatSize(bytes), expected, why);
});

test('formatDuration writes hours, minutes and seconds', () => {
  const cases = [
    // [ms, expected, why]
    [0, '0s', 'zero'],
    [undefined, '0s', 'absent'],
    [-5, '0s', 'negative'],
    [499, '0s', 'rounds down below half a second'],
    [500, '1s', 'rounds half up'],
    [59_400, '59s', 'seconds only'],
    [60_000, '1m 0s', 'minutes show their seconds'],
    [3_600_000, '1h 0m 0s', 'hours show minutes and seconds'],
    [3_725_000, '1h 2m 5s', 'the worked example'],
  ];
  for (const [ms, expected, why] of cases) assert.equal(formatDuration(ms), expected, why);
});

test('displayName is the last path component', () => {
  const cases = [
    // [path, expected, why]
    ['/media/usb/rec.ts', 'rec.ts', 'POSIX path'],
    ['C:\\rec\\part1.ts', 'part1.ts', 'backslashes split too'],
    ['/media/usb/', 'usb', 'trailing separator ignored'],
    ['rec.ts', 'rec.ts', 'bare name'],
    ['/', '/', 'nothing but separators shows as it is'],
  ];
  for (const [path, expected, why] of cases) assert.equal(displayName(path), expected, why);
});

test('selection texts in both languages', () => {
  const two = ['/a/one.ts', '/b/two.ts'];
  const cases = [
    // [actual, expected, why]
    [sourceSelectionText('en', []), 'No files chosen', 'empty selection'],
    [sourceSelectionText('en', ['/a/one.ts']), 'one.ts', 'one recording: its name only'],
    [sourceSelectionText('en', two), '2 files: one.ts, two.ts', 'English comma'],
    [sourceSelectionText('fa', two), '2 فایل: one.ts، two.ts', 'Arabic comma in Persian'],
    [outputSelectionText('en', '/home/u/out'), 'Location: out', 'folder name'],
    [outputSelectionText('fa', '/home/u/out'), 'محل: out', 'Persian prefix'],
    [outputSelectionText('fa', null), 'محل: انتخاب نشده', 'no folder'],
  ];
  for (const [actual, expected, why] of cases) assert.equal(actual, expected, why);
});

test('counts and the finished summary', () => {
  const files = [{ name: 'a', size: 1024 }, { name: 'b', size: 512 }];
  const cases = [
    // [actual, expected, why]
    [fileCountText('en', 1), '1 extracted file', 'singular'],
    [fileCountText('en', 2), '2 extracted files', 'plural'],
    [fileCountText('en', 0), '0 extracted files', 'zero is plural'],
    [fileCountText('fa', 1), '1 فایل استخراج شده', 'Persian, one'],
    [fileCountText('fa', 2), '2 فایل استخراج شده', 'Persian uses the same word for many'],
    [finishedSummaryText('en', files), '2 files • 1.5 KB', 'total size appended'],
    [finishedSummaryText('en', [{ name: 'a', size: 10 }]), '1 file • 10 B', 'singular'],
    [finishedSummaryText('en', [{ name: 'a' }]), '1 file', 'missing size counts 0: no size part'],
    [finishedSummaryText('fa', []), '0 فایل', 'no files'],
    [finishedSummaryText('fa', files), '2 فایل • 1.5 KB', 'Persian with size'],
  ];
  for (const [actual, expected, why] of cases) assert.equal(actual, expected, why);
});

test('progress: the percentage is clamped, the caption built from either spelling', () => {
  const cases = [
    // [lang, event, percent, caption, why]
    ['en', { percent: 42.46, bytes_read: 1536, total_bytes: 5 * 1024 ** 3, mbps: 12.34 }, '42.5%', '1.5 KB of 5.00 GB • 12.3 MB/s', 'snake-case members'],
    ['fa', { percent: 104.6, bytesRead: 1024, totalBytes: 2048, mbps: 0 }, '100.0%', '1.0 KB از 2.0 KB • 0.0 MB/s', 'clamped above, camel-case members, Persian "of"'],
    ['en', {}, '0.0%', '0 B of 0 B • 0.0 MB/s', 'every member missing'],
    ['en', { percent: -3 }, '0.0%', '0 B of 0 B • 0.0 MB/s', 'clamped below'],
  ];
  for (const [lang, ev, percent, caption, why] of cases) {
    assert.equal(progressPercent(ev), percent, why);
    assert.equal(joinParts(progressCaptionParts(lang, ev)), caption, why);
  }
});

test('captions keep Latin measures and names as isolated runs', () => {
  assert.deepEqual(finishedSummaryParts('fa', [{ name: 'a', size: 2048 }]), ['1 فایل • ', { text: '2.0 KB', dir: 'ltr' }]);
  assert.deepEqual(currentFileParts('fa', 'docs/a.pdf'), ['در حال استخراج: ', { text: 'docs/a.pdf', dir: 'auto' }]);
  assert.equal(errorLine('en', 'No source files selected'), 'Error: No source files selected');
  assert.equal(errorLine('fa', 'x'), 'خطا: x');
});

test('errorText takes a text as it is, else its message, else its text form', () => {
  const cases = [
    ['Extraction already running', 'Extraction already running', 'command errors arrive as texts'],
    [new Error('boom'), 'boom', 'an Error gives its message'],
    [{ message: 'm' }, 'm', 'any object with a message'],
    [42, '42', 'anything else as text'],
  ];
  for (const [err, expected, why] of cases) assert.equal(errorText(err), expected, why);
});

test('a share that did not start says why in Persian, keeping the system\'s own words', async () => {
  const { shareFailureText } = await import('../../ui/share_failures.js');
  const cases = [
    // [lang, text from the program, text shown]
    ['fa', 'No free port between 8080 and 8084', 'هیچ پورت آزادی بین 8080 و 8084 پیدا نشد'],
    ['fa', 'The address could not be bound: Cannot assign requested address (os error 99)',
      'اتصال سرور به آدرس شبکه ممکن نشد: \u2066Cannot assign requested address (os error 99)\u2069'],
    ['fa', 'The HTTP server could not start', 'سرور HTTP راه\u200cاندازی نشد'],
    ['en', 'No free port between 8080 and 8084', 'No free port between 8080 and 8084'],
    ['fa', 'Some other failure', 'Some other failure'], // unknown texts pass as they are
  ];
  for (const [lang, text, shown] of cases) assert.equal(shareFailureText(lang, text), shown);
});
