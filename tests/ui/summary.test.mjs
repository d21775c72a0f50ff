// The extraction summary: end-state texts and tones, the cells, and the page's list rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { diagnosticsFrom, toFileEntry } from '../../ui/payloads.js';
import { withFile } from '../../ui/run.js';
import { addToSelection } from '../../ui/selection.js';
import { WIFI_FALLBACK_ERROR, runningShareUrl } from '../../ui/share_screen.js';
import { endStateText, endStateTone, summaryCells } from '../../ui/summary.js';
import { TEXTS } from '../../ui/texts.js';

const en = TEXTS.en;

test('end-state text and tone', () => {
  const cases = [
    // [endState, truncated, text, tone, why]
    ['clean', 0, en.diagEndStateClean, 'ok', 'normal end'],
    ['clean', 1, en.diagEndStateCleanWithTruncated, 'warn', 'normal end with an incomplete file'],
    ['cancelled', 0, en.diagEndStateCancelled, null, 'stopped by the user carries no tone'],
    ['cancelled', 1, en.diagEndStateCancelled, 'warn', 'truncated files outrank the cancel'],
    ['mid-header', 0, en.diagEndStateMidHeader, 'warn', 'cut header'],
    ['mid-magic2', 0, en.diagEndStateMidHeader, 'warn', 'cut second magic reads as a header cut'],
    ['mid-filename', 0, en.diagEndStateMidName, 'warn', 'cut name'],
    ['weird-state', 0, 'weird-state', null, 'unknown states show as they are'],
    ['', 0, '', null, 'absent state'],
  ];
  for (const [state, truncated, text, tone, why] of cases) {
    assert.equal(endStateText('en', state, truncated), text, why);
    assert.equal(endStateTone(state, truncated), tone, why);
  }
});

const quiet = {
  endState: 'clean', totalBytesRead: 2048, elapsedMs: 61_000, rejectedHeaders: 0, resyncCount: 0,
  skippedRepeats: 0, ccDiscontinuities: 0, damagedNames: 0, repairedFiles: 0, fileCount: 3, truncatedCount: 0,
};

test('a quiet run shows the five fixed cells in order', () => {
  assert.deepEqual(summaryCells('en', quiet), [
    { label: en.diagFiles, value: '3', tone: null },
    { label: en.diagFilesTruncated, value: '0', tone: 'ok' },
    { label: en.diagEndState, value: en.diagEndStateClean, tone: 'ok' },
    { label: en.diagDuration, value: '1m 1s', tone: null },
    { label: en.diagTotalRead, value: '2.0 kB', tone: null },
  ]);
});

test('counters above zero add their cells in a fixed order', () => {
  const noisy = { ...quiet, truncatedCount: 2, repairedFiles: 3, ccDiscontinuities: 5, damagedNames: 1, resyncCount: 4, rejectedHeaders: 7, skippedRepeats: 9 };
  const cells = summaryCells('en', noisy);
  assert.deepEqual(cells.slice(5), [
    { label: en.diagRepaired, value: '3', tone: null },
    { label: en.diagCcErrors, value: '5', tone: 'warn' },
    { label: en.diagDamagedNames, value: '1', tone: 'warn' },
    { label: en.diagResyncs, value: '4', tone: 'warn' },
    { label: en.diagRejected, value: '7', tone: 'warn' },
    { label: en.diagSkipped, value: '9', tone: null },
  ]);
  assert.deepEqual(cells[1], { label: en.diagFilesTruncated, value: '2', tone: 'warn' });
  assert.equal(cells[2].value, en.diagEndStateCleanWithTruncated);
  assert.equal(summaryCells('en', { ...quiet, skippedRepeats: 1 }).length, 6, 'one counter, one extra cell');
});

test('the repaired-files cell in both languages', () => {
  const cases = [
    // [lang, label, why]
    ['en', 'Repaired', '12', 'English label'],
    ['fa', 'ترمیم\u200cشده', '۱۲', 'Persian label with its non-joiner, Persian digits'],
  ];
  for (const [lang, label, value, why] of cases) {
    const cells = summaryCells(lang, { ...quiet, repairedFiles: 12 });
    assert.deepEqual(cells[5], { label, value, tone: null }, why);
  }
});

test('files completed from earlier recordings and recordings read before get cells of their own', () => {
  const cases = [
    // [lang, change, label, value, why]
    ['en', { completedEarlier: 6 }, 'Completed from earlier recordings', '6', 'what day 1 completed, after day 2'],
    ['fa', { completedEarlier: 6 }, 'تکمیل\u200cشده از فایل\u200cهای ضبط\u200cشدهٔ پیشین', '۶', 'Persian, Persian digits'],
    ['en', { skippedRecordings: 2 }, 'Recordings read before, skipped', '2', 'not read again'],
  ];
  for (const [lang, change, label, value, why] of cases) {
    const cells = summaryCells(lang, { ...quiet, ...change });
    assert.equal(cells.length, 6, why);
    assert.equal(cells[5].label, label, why);
    assert.equal(cells[5].value, value, why);
  }
});

test('the summary reads either spelling of each member', () => {
  const files = [{ name: 'a', size: 1, truncated: true }, { name: 'b', size: 2, truncated: false }];
  const snake = diagnosticsFrom({ end_state: 'clean', total_bytes_read: 10, elapsed_ms: 20, rejected_headers: 1, resync_count: 2, skipped_repeats: 3, cc_discontinuities: 4, damaged_names: 5, repaired_files: 6, unreadable_bytes: 7, unopened_recordings: 8, changed_recordings: 9, pid_changes: 10, failed_files: 11, completed_earlier: 12, skipped_recordings: 13 }, files);
  const camel = diagnosticsFrom({ endState: 'clean', totalBytesRead: 10, elapsedMs: 20, rejectedHeaders: 1, resyncCount: 2, skippedRepeats: 3, ccDiscontinuities: 4, damagedNames: 5, repairedFiles: 6, unreadableBytes: 7, unopenedRecordings: 8, changedRecordings: 9, pidChanges: 10, failedFiles: 11, completedEarlier: 12, skippedRecordings: 13 }, files);
  const expected = { endState: 'clean', totalBytesRead: 10, elapsedMs: 20, rejectedHeaders: 1, resyncCount: 2, skippedRepeats: 3, ccDiscontinuities: 4, damagedNames: 5, repairedFiles: 6, unreadableBytes: 7, unopenedRecordings: 8, changedRecordings: 9, pidChanges: 10, failedFiles: 11, completedEarlier: 12, skippedRecordings: 13, fileCount: 2, truncatedCount: 1 };
  assert.deepEqual(snake, expected);
  assert.deepEqual(camel, expected);
  assert.deepEqual(diagnosticsFrom({ end_state: 'clean', endState: 'cancelled' }, []).endState, 'clean', 'the snake-case spelling is read first');
  assert.equal(diagnosticsFrom({}, []).endState, '', 'absent end state');
  assert.equal(diagnosticsFrom({}, []).repairedFiles, 0, 'a run from before repairs counts none');
});

test('a failing stick, a copy still under way and a moved PID each get a cell', () => {
  const quietRun = { fileCount: 1, truncatedCount: 0, endState: 'clean', elapsedMs: 1, totalBytesRead: 1 };
  const cells = summaryCells('en', { ...quietRun, unreadableBytes: 1500000, unopenedRecordings: 1, changedRecordings: 2, pidChanges: 1, failedFiles: 3 });
  const labels = cells.slice(5).map((c) => [c.label, c.tone]);
  assert.deepEqual(labels, [
    [en.diagUnreadable, 'warn'],
    [en.diagUnopened, 'warn'],
    [en.diagChangedRecordings, 'warn'],
    [en.diagPidChanges, null],
    [en.diagFailedFiles, 'warn'],
  ]);
  assert.equal(summaryCells('en', quietRun).length, 5, 'nothing to say, no cell');
});

test('a file entry carries the repaired flag of the final list', () => {
  const cases = [
    // [entry, repaired, why]
    [{ name: 'a', size: 1, truncated: false, repaired: true }, true, 'flagged'],
    [{ name: 'a', size: 1, truncated: false, repaired: false }, false, 'not flagged'],
    [{ name: 'a', size: 1, truncated: false }, false, 'a completion event has no flag'],
  ];
  for (const [entry, repaired, why] of cases) assert.equal(toFileEntry(entry).repaired, repaired, why);
});

test('choosing recordings appends new paths only, in order', () => {
  const cases = [
    // [existing, added, expected, why]
    [[], ['/a.ts'], ['/a.ts'], 'first choice'],
    [['/a.ts'], ['/a.ts'], ['/a.ts'], 'the same recording twice keeps one entry'],
    [['/a.ts'], ['/b.ts', '/c.ts'], ['/a.ts', '/b.ts', '/c.ts'], 'two new parts after the earlier one'],
    [['/b.ts'], ['/a.ts', '/b.ts'], ['/b.ts', '/a.ts'], 'existing order kept'],
    [['/a.ts'], ['/A.ts'], ['/a.ts', '/A.ts'], 'exact text comparison'],
  ];
  for (const [existing, added, expected, why] of cases) assert.deepEqual(addToSelection(existing, added).paths, expected, why);
});

test('a completed file replaces the entry of the same name in place', () => {
  const a1 = { name: 'a', size: 1, truncated: true };
  const b = { name: 'b', size: 2, truncated: false };
  const a9 = { name: 'a', size: 9, truncated: false };
  const cases = [
    // [files, completed, expected, why]
    [[], a1, [a1], 'first file'],
    [[a1], b, [a1, b], 'a new name goes last'],
    [[a1, b], a9, [a9, b], 'a repeated name keeps its place'],
  ];
  for (const [files, completed, expected, why] of cases) {
    const before = files.slice();
    assert.deepEqual(withFile(files, completed), expected, why);
    assert.deepEqual(files, before, `${why}: the given list stays as it was, the page draws by identity`);
  }
});

test('only a running share with an address counts as started', () => {
  const cases = [
    [{ running: true, url: 'http://10.0.0.2:8080/?t=x', port: 8080 }, 'http://10.0.0.2:8080/?t=x', 'running'],
    [{ running: false, url: null, port: null }, null, 'no free port'],
    [{ running: true, url: '' }, null, 'empty address'],
    [{ running: 'true', url: 'http://x' }, null, 'running must be the boolean true'],
    [null, null, 'no answer'],
  ];
  for (const [state, expected, why] of cases) assert.equal(runningShareUrl(state), expected, why);
  assert.equal(WIFI_FALLBACK_ERROR, 'Error: Server did not start');
});
