// Sizes, durations, display names and the texts built from them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  currentFileParts, errorLine, fileCountText, finishedSummaryParts, finishedSummaryText, joinParts,
  percentText, progressCaptionParts, progressPercent,
} from '../../ui/captions.js';
import {
  displayName, errorText, formatDuration, formatNumber, formatPercent, formatSize, formatSpeed, localDigits,
} from '../../ui/format.js';
import { outputSelectionText, sourceSelectionText } from '../../ui/selection.js';

test('formatSize counts decimal units, one decimal, in the digits and unit names of each language', () => {
  const cases = [
    // [bytes, English, Persian, why]
    [0, '0 B', '۰ بایت', 'zero'],
    [999, '999 B', '۹۹۹ بایت', 'largest byte count'],
    [1000, '1.0 kB', '۱٫۰ کیلوبایت', 'a kilobyte is a thousand bytes, as the file manager counts'],
    [1536, '1.5 kB', '۱٫۵ کیلوبایت', 'one decimal, the Persian decimal separator'],
    [312_000, '312.0 kB', '۳۱۲٫۰ کیلوبایت', 'the missing size of an incomplete file'],
    [999_949, '999.9 kB', '۹۹۹٫۹ کیلوبایت', 'stays in kB while it rounds below 1000'],
    [999_950, '1.0 MB', '۱٫۰ مگابایت', 'would round to 1000.0 kB: the next unit instead'],
    [2_000_000_000, '2.0 GB', '۲٫۰ گیگابایت', 'a two-gigabyte recording'],
    [8e15, '8000.0 TB', '۸۰۰۰٫۰ ترابایت', 'no unit above TB'],
    [undefined, '0 B', '۰ بایت', 'a missing size counts 0'],
  ];
  for (const [bytes, en, fa, why] of cases) {
    assert.equal(formatSize(bytes, 'en'), en, why);
    assert.equal(formatSize(bytes, 'fa'), fa, why);
  }
});

test('formatDuration writes hours, minutes and seconds in each language', () => {
  const cases = [
    // [ms, English, Persian, why]
    [0, '0s', '۰ ثانیه', 'zero'],
    [undefined, '0s', '۰ ثانیه', 'absent'],
    [-5, '0s', '۰ ثانیه', 'negative'],
    [499, '0s', '۰ ثانیه', 'rounds down below half a second'],
    [500, '1s', '۱ ثانیه', 'rounds half up'],
    [9_000, '9s', '۹ ثانیه', 'the short run that read "9s" in Persian'],
    [60_000, '1m 0s', '۱ دقیقه ۰ ثانیه', 'minutes show their seconds'],
    [3_725_000, '1h 2m 5s', '۱ ساعت ۲ دقیقه ۵ ثانیه', 'hours show minutes and seconds'],
  ];
  for (const [ms, en, fa, why] of cases) {
    assert.equal(formatDuration(ms, 'en'), en, why);
    assert.equal(formatDuration(ms, 'fa'), fa, why);
  }
});

test('numbers, percentages and speeds take Persian digits in Persian only', () => {
  const cases = [
    // [actual, expected, why]
    [localDigits('fa', '0123456789'), '۰۱۲۳۴۵۶۷۸۹', 'every digit'],
    [localDigits('fa', '42.5'), '۴۲٫۵', 'a decimal point between digits is the Persian separator'],
    [localDigits('fa', 'rec.ts'), 'rec.ts', 'a full stop elsewhere stays'],
    [localDigits('en', '42.5'), '42.5', 'English keeps Latin digits'],
    [formatNumber('fa', 1234), '۱۲۳۴', 'a count'],
    [formatPercent('fa', 42.5), '۴۲٫۵٪', 'Persian percent sign'],
    [formatPercent('en', 0), '0.0%', 'one decimal'],
    [formatSpeed('fa', 12.34), '۱۲٫۳ مگابایت بر ثانیه', 'speed in words'],
    [formatSpeed('en', 12.34), '12.3 MB/s', 'speed in English'],
  ];
  for (const [actual, expected, why] of cases) assert.equal(actual, expected, why);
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
    [sourceSelectionText('fa', two), '۲ فایل: one.ts، two.ts', 'Arabic comma and Persian digits in Persian; names as they are'],
    [outputSelectionText('en', '/home/u/out'), 'Location: out', 'folder name'],
    [outputSelectionText('fa', '/home/u/out'), 'محل: out', 'Persian prefix'],
    [outputSelectionText('fa', null), 'محل: انتخاب نشده', 'no folder'],
  ];
  for (const [actual, expected, why] of cases) assert.equal(actual, expected, why);
});

test('counts and the finished summary', () => {
  const files = [{ name: 'a', size: 1000 }, { name: 'b', size: 500 }];
  const cases = [
    // [actual, expected, why]
    [fileCountText('en', 1), '1 extracted file', 'singular'],
    [fileCountText('en', 2), '2 extracted files', 'plural'],
    [fileCountText('en', 0), '0 extracted files', 'zero is plural'],
    [fileCountText('fa', 1), '۱ فایل استخراج\u200cشده', 'Persian, one'],
    [fileCountText('fa', 2), '۲ فایل استخراج\u200cشده', 'Persian uses the same word for many'],
    [finishedSummaryText('en', files), '2 files • 1.5 kB', 'total size appended'],
    [finishedSummaryText('en', [{ name: 'a', size: 10 }]), '1 file • 10 B', 'singular'],
    [finishedSummaryText('en', [{ name: 'a' }]), '1 file', 'missing size counts 0: no size part'],
    [finishedSummaryText('fa', []), '۰ فایل', 'no files'],
    [finishedSummaryText('fa', files), '۲ فایل • ۱٫۵ کیلوبایت', 'Persian with size'],
  ];
  for (const [actual, expected, why] of cases) assert.equal(actual, expected, why);
});

test('progress: the percentage is clamped, the caption built from either spelling', () => {
  const cases = [
    // [lang, event, percent shown, caption, why]
    ['en', { percent: 42.46, bytes_read: 1500, total_bytes: 5e9, mbps: 12.34 }, '42.5%', '1.5 kB of 5.0 GB • 12.3 MB/s', 'snake-case members'],
    ['fa', { percent: 104.6, bytesRead: 1000, totalBytes: 2000, mbps: 0 }, '۱۰۰٫۰٪', '۱٫۰ کیلوبایت از ۲٫۰ کیلوبایت • ۰٫۰ مگابایت بر ثانیه', 'clamped above, camel-case members, Persian'],
    ['en', {}, '0.0%', '0 B of 0 B • 0.0 MB/s', 'every member missing'],
    ['en', { percent: -3 }, '0.0%', '0 B of 0 B • 0.0 MB/s', 'clamped below'],
  ];
  for (const [lang, ev, percent, caption, why] of cases) {
    assert.equal(percentText(lang, progressPercent(ev), false), percent, why);
    assert.equal(joinParts(progressCaptionParts(lang, ev)), caption, why);
  }
  assert.equal(percentText('fa', 100, true), '۱۰۰٪', 'a finished run shows a whole hundred');
});

test('captions keep measures and names as isolated runs', () => {
  assert.deepEqual(finishedSummaryParts('fa', [{ name: 'a', size: 2000 }]), ['۱ فایل • ', { text: '۲٫۰ کیلوبایت', dir: 'auto' }]);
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

test('formatSize writes the sizes that the phone page writes too (shared table)', () => {
  const table = JSON.parse(readFileSync(new URL('./size_text_cases.json', import.meta.url), 'utf8'));
  for (const [bytes, en, fa, why] of table.cases) {
    assert.equal(formatSize(bytes, 'en'), en, why);
    assert.equal(formatSize(bytes, 'fa'), fa, why);
  }
});
