// The extraction summary: how the recording ended, and the grid of counters under it.
import { formatDuration, formatNumber, formatSize } from './format.js';
import { translate } from './texts.js';

// A header cut before its second magic number reads to the user as any other cut header.
const MID_HEADER_STATES = ['mid-header', 'mid-magic2'];

export function endStateText(lang, endState, truncatedCount) {
  if (endState === 'clean' && truncatedCount > 0) return translate(lang, 'diagEndStateCleanWithTruncated');
  if (endState === 'clean') return translate(lang, 'diagEndStateClean');
  if (endState === 'cancelled') return translate(lang, 'diagEndStateCancelled');
  if (endState === 'output-failed') return translate(lang, 'diagEndStateOutputFailed');
  if (MID_HEADER_STATES.includes(endState)) return translate(lang, 'diagEndStateMidHeader');
  if (endState === 'mid-filename') return translate(lang, 'diagEndStateMidName');
  return endState || '';
}

export function endStateTone(endState, truncatedCount) {
  if (endState === 'output-failed') return 'warn';
  if (truncatedCount > 0) return 'warn';
  if (endState === 'clean') return 'ok';
  if (endState === 'cancelled') return null;
  if (MID_HEADER_STATES.includes(endState) || endState === 'mid-filename') return 'warn';
  return null;
}

/** The summary grid: cells of { label, value, tone } in display order. */
export function summaryCells(lang, d) {
  const cells = [
    { key: 'diagFiles', value: formatNumber(lang, d.fileCount), tone: null },
    { key: 'diagFilesTruncated', value: formatNumber(lang, d.truncatedCount), tone: d.truncatedCount > 0 ? 'warn' : 'ok' },
    { key: 'diagEndState', value: endStateText(lang, d.endState, d.truncatedCount), tone: endStateTone(d.endState, d.truncatedCount) },
    { key: 'diagDuration', value: formatDuration(d.elapsedMs, lang), tone: null },
    { key: 'diagTotalRead', value: formatSize(d.totalBytesRead, lang), tone: null },
  ];
  const counters = [
    ['diagRepaired', d.repairedFiles, null],
    ['diagCompletedEarlier', d.completedEarlier, 'ok'],
    ['diagSkippedRecordings', d.skippedRecordings, null],
    ['diagCcErrors', d.ccDiscontinuities, 'warn'],
    ['diagDamagedNames', d.damagedNames, 'warn'],
    ['diagResyncs', d.resyncCount, 'warn'],
    ['diagRejected', d.rejectedHeaders, 'warn'],
    ['diagSkipped', d.skippedRepeats, null],
  ];
  for (const [key, value, tone] of counters) {
    if (value > 0) cells.push({ key, value: formatNumber(lang, value), tone });
  }
  // What the recordings themselves lacked: a failing stick, a copy still under way, a moved PID.
  if (d.unreadableBytes > 0) cells.push({ key: 'diagUnreadable', value: formatSize(d.unreadableBytes, lang), tone: 'warn' });
  const recordings = [
    ['diagUnopened', d.unopenedRecordings, 'warn'],
    ['diagChangedRecordings', d.changedRecordings, 'warn'],
    ['diagPidChanges', d.pidChanges, null],
    ['diagFailedFiles', d.failedFiles, 'warn'],
  ];
  for (const [key, value, tone] of recordings) {
    if (value > 0) cells.push({ key, value: formatNumber(lang, value), tone });
  }
  return cells.map((c) => ({ label: translate(lang, c.key), value: c.value, tone: c.tone }));
}
