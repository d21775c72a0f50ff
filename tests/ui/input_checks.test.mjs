// What the page tells about its input and results before and after a run: parts chosen twice,
// gaps in the numbering of a split recording, incomplete files, and a share phones cannot reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { missingText } from '../../ui/file_list.js';
import { missingParts, partNumber } from '../../ui/part_numbering.js';
import { runNoticeKey } from '../../ui/results_card.js';
import { timeLeftText } from '../../ui/captions.js';
import { endKind, newRun, nextMeasures, SAMPLES_BEFORE_TIME_LEFT, secondsLeft } from '../../ui/run.js';
import { addToSelection, samePathSpelling, selectionNotice } from '../../ui/selection.js';
import { reachableFromPhones } from '../../ui/share_screen.js';

test('a gap in the numbering of the chosen parts names the missing ones', () => {
  const cases = [
    // [chosen paths, missing names, why]
    [['/u/rec_1.ts', '/u/rec_3.ts'], ['rec_2.ts'], 'the reported case'],
    [['/u/rec_1.ts', '/u/rec_2.ts', '/u/rec_3.ts'], [], 'complete'],
    [['/u/rec_3.ts', '/u/rec_1.ts'], ['rec_2.ts'], 'any order of choosing'],
    [['/u/rec_2.ts', '/u/rec_3.ts'], [], 'where the recording starts is not known: no warning'],
    [['/u/rec_1.ts'], [], 'one part alone'],
    [['/u/REC_1.TS', '/u/rec_3.ts'], ['REC_2.TS'], 'capitals fold as in natural order; the name below is the model'],
    [['/u/rec_001.ts', '/u/rec_004.ts'], ['rec_002.ts', 'rec_003.ts'], 'leading zeros kept in the names'],
    [['/u/rec_01.ts', '/u/rec_2.ts'], [], 'numbers by value: 01 and 2 follow each other'],
    [['/u/a_1.ts', '/u/a_3.ts', '/u/b_1.ts', '/u/b_2.ts'], ['a_2.ts'], 'two recordings, each on its own'],
    [['/u/rec.ts.001', '/u/rec.ts.003'], ['rec.ts.002'], 'numbers after the extension'],
    [['/u/rec_20240105_1830.ts', '/u/rec_20240105_2030.ts'], [], 'times and dates are no part numbers'],
    [['/u/movie.ts', '/u/rec_1.ts'], [], 'a name without a number'],
    [['/u/rec_1.ts', '/u/rec_1.ts'], [], 'the same number twice is no gap'],
  ];
  for (const [paths, missing, why] of cases) assert.deepEqual(missingParts(paths), missing, why);
  assert.equal(partNumber('rec_1234.ts'), null, 'four digits are a time or a date');
});

test('a recording chosen twice is added once, in any spelling of its path', () => {
  const cases = [
    // [existing, added, paths after, repeated names, why]
    [[], ['/u/rec_2.ts', '/u/rec_2.ts', '/u/rec_3.ts'], ['/u/rec_2.ts', '/u/rec_3.ts'], ['rec_2.ts'], 'twice in one dialog'],
    [['/u/rec_1.ts'], ['/u/rec_1.ts', '/u/rec_2.ts'], ['/u/rec_1.ts', '/u/rec_2.ts'], ['rec_1.ts'], 'again in a later dialog'],
    [['/u/rec_1.ts'], ['/u//./rec_1.ts'], ['/u/rec_1.ts'], ['rec_1.ts'], 'doubled slashes and "." name the same file'],
    [[], ['', null, '/u/a.ts'], ['/u/a.ts'], [], 'nothing that is not a path'],
  ];
  for (const [existing, added, paths, repeated, why] of cases) {
    assert.deepEqual(addToSelection(existing, added), { paths, repeated }, why);
  }
  assert.equal(samePathSpelling('/u/../rec.ts'), '/u/../rec.ts', '".." may cross a link: left as it is');
});

test('the notice under the recordings, in both languages', () => {
  const iso = (name) => `\u2068${name}\u2069`;
  const cases = [
    // [lang, repeated, missing, expected, why]
    ['en', [], [], '', 'nothing to say'],
    ['en', ['rec_2.ts'], [], `Already chosen, not added again: ${iso('rec_2.ts')}`, 'a repeat'],
    ['en', [], ['rec_2.ts'],
      `A part of the recording seems to be missing (not chosen: ${iso('rec_2.ts')}). Files in that part may be incomplete. You can still start.`, 'a gap'],
    ['en', [], ['a_2', 'a_3', 'a_4', 'a_5', 'a_6'],
      `A part of the recording seems to be missing (not chosen: ${iso('a_2')}, ${iso('a_3')}, ${iso('a_4')} and 2 more). Files in that part may be incomplete. You can still start.`, 'three names, then a count'],
    ['fa', [], ['a_2', 'a_3', 'a_4', 'a_5'],
      `به نظر می\u200cرسد بخشی از ضبط جا افتاده است (انتخاب نشده: ${iso('a_2')}، ${iso('a_3')}، ${iso('a_4')} و ۱ فایل دیگر). فایل\u200cهای آن بخش ممکن است ناقص بمانند. می\u200cتوانید باز هم شروع کنید.`, 'Persian, Persian digits'],
  ];
  for (const [lang, repeated, missing, expected, why] of cases) assert.equal(selectionNotice(lang, repeated, missing), expected, why);
});

test('an incomplete file says how much is missing; the run says what incomplete or missing files mean', () => {
  const cases = [
    // [lang, missing bytes, tag, why]
    ['en', 312_000, '312.0 kB missing', 'the size of the holes'],
    ['fa', 312_000, '۳۱۲٫۰ کیلوبایت کم دارد', 'Persian digits and unit'],
    ['en', 0, 'partial', 'unknown: only that it is partial'],
  ];
  for (const [lang, bytes, tag, why] of cases) assert.equal(missingText(lang, bytes), tag, why);

  const run = (phase, files, failure = null) => ({ ...newRun(1), phase, files, failure });
  const some = [{ name: 'a', truncated: false }];
  const ends = [
    // [run, end, notice key, why]
    [run('running', [{ name: 'a', truncated: true }]), null, null, 'no verdict while it runs'],
    [run('complete', some), 'complete', null, 'all complete'],
    [run('complete', [...some, { name: 'b', truncated: true }]), 'incomplete', 'incompleteAdvice', 'some incomplete'],
    [run('complete', []), 'empty', 'noRecordsFound', 'a finished run without a single file'],
    [{ ...run('complete', []), summary: { skippedRecordings: 2 } }, 'readBefore', 'allReadBefore',
      'nothing read: every recording was read into the folder before, no verdict on the recordings'],
    [run('stopped', some), 'stopped', 'stoppedAdvice', 'cancelled with files'],
    [run('stopped', []), 'stopped', 'stoppedEmptyAdvice', 'cancelled before any file: no verdict on the recordings'],
    [run('failed', some, { message: 'x', code: 'output_write', system_error: 'ENOSPC' }), 'diskFull', 'failure', 'the disk filled up'],
    [run('failed', some, { message: 'x', code: 'output_write', system_error: 'EDQUOT' }), 'diskFull', 'failure', 'the quota filled up'],
    [run('failed', [], { message: 'x', code: 'recording_read', system_error: 'EIO' }), 'failed', 'failure', 'any other failure'],
  ];
  for (const [r, end, key, why] of ends) {
    assert.equal(endKind(r), end, why);
    assert.equal(runNoticeKey(r), key, why);
  }
});

test('a share on the loopback address is not offered to phones', () => {
  const cases = [
    // [answer, url, reachable, why]
    [{ lanAddressFound: true }, 'http://192.168.1.5:8080/?t=a', true, 'a LAN address'],
    [{ lanAddressFound: false }, 'http://127.0.0.1:8080/?t=a', false, 'the program says no address was found'],
    [{}, 'http://127.0.0.1:8080/?t=a', false, 'an answer without the flag: the address tells'],
    [{}, 'http://10.0.0.2:8080/?t=a', true, 'an answer without the flag, a LAN address'],
  ];
  for (const [answer, url, reachable, why] of cases) assert.equal(reachableFromPhones(answer, url), reachable, why);
});


test('the running speed is smoothed: it stays within what was measured and moves a tenth of each change', () => {
  // A property over many random runs: measured speeds jump (71, 14, 27, 38 MB/s were seen).
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let round = 0; round < 200; round += 1) {
    let measures = null;
    let low = Infinity;
    let high = -Infinity;
    const total = 1e9;
    for (let k = 1; k <= 60; k += 1) {
      const mbps = random() * 100;
      low = Math.min(low, mbps);
      high = Math.max(high, mbps);
      const before = measures;
      measures = nextMeasures(measures, { mbps, bytes_read: (total * k) / 60, total_bytes: total });
      assert.ok(measures.speed >= low - 1e-9 && measures.speed <= high + 1e-9, `round ${round}: ${measures.speed} outside ${low}..${high}`);
      if (before) assert.ok(Math.abs(measures.speed - before.speed) <= 0.1 * Math.abs(mbps - before.speed) + 1e-9);
      const left = secondsLeft(measures);
      if (k < SAMPLES_BEFORE_TIME_LEFT) assert.equal(left, null, 'no time left before the speed settles');
      else assert.ok(left === null || left >= 0);
    }
  }
  assert.equal(secondsLeft({ read: 10, total: 10, speed: 0, samples: 99 }), null, 'no speed, no time left');
});

test('time left reads as a person says it, in either language', () => {
  const cases = [
    // [lang, seconds, text]
    ['en', 20, 'less than a minute left'],
    ['en', 61, 'about 2 min left'],
    ['fa', 61, 'حدود ۲ دقیقه مانده'],
    ['en', 3600 * 2 + 60 * 5 + 1, 'about 2 h 6 min left'],
    ['fa', 3600 + 1, 'حدود ۱ ساعت و ۱ دقیقه مانده'],
  ];
  for (const [lang, seconds, expected] of cases) assert.equal(timeLeftText(lang, seconds), expected);
});
