// One extraction run as the page shows it, advanced by the program's events and the user's
// cancel. A run is plain data and never changed in place: each step returns a new run, which the
// extractor screen keeps in its state and draws.
//
//   phase     'running', 'stopping' (cancel asked for), then 'complete', 'stopped' (the cancel
//             took effect) or 'failed' (the run broke off, or never started)
//   files     one entry per name, in the order the names first completed
//   caption   the line under the title, in no language yet: { kind: 'status', key },
//             { kind: 'progress' } (the current file, and the measures below it),
//             { kind: 'summary' } or { kind: 'error', failure } (see captionParts in captions.js)
//   percent   the progress bar's share, a number from 0 to 100 with one decimal
//   currentFile  the name of the file being extracted, null before the first
//   measures  { read, total, speed, samples } of the last progress: bytes, and the speed in MB/s
//             smoothed over the last seconds; null before the first progress
//   summary   the counters of the finished event (payloads.js), null before the end
//   failure   why a failed run broke off (failures.js), null otherwise
import { progressPercent } from './captions.js';
import { isDiskFull, toFailure } from './failures.js';
import { diagnosticsFrom, num, pick, toFileEntry } from './payloads.js';

// Progress comes four times a second with the speed of the last quarter; each moves the shown
// speed a tenth of the way, so that it settles over a few seconds instead of jumping.
const SPEED_SMOOTHING = 0.1;
// Time left is shown once the speed has settled a little (about two seconds of progress).
export const SAMPLES_BEFORE_TIME_LEFT = 8;

export function newRun(id) {
  return {
    id,
    phase: 'running',
    files: [],
    // Names completed from several copies: fileRepaired comes just before the fileCompleted
    // that lists the file.
    repairedNames: new Set(),
    filesOpen: false,
    caption: { kind: 'status', key: 'statusRunning' },
    percent: 0,
    currentFile: null,
    measures: null,
    summary: null,
    failure: null,
    reportPath: null,
    logDir: null,
  };
}

export const isActive = (run) => run !== null && (run.phase === 'running' || run.phase === 'stopping');

/** A run with nothing to read: every recording was read into its folder before. */
export const readBefore = (run) =>
  run !== null && run.phase === 'complete' && run.files.length === 0 && (run.summary?.skippedRecordings ?? 0) > 0;

/** A run that finished (not cancelled) without a single file: the recordings held no records. */
export const foundNothing = (run) =>
  run !== null && run.phase === 'complete' && run.files.length === 0 && !readBefore(run);

export const incompleteCount = (run) => (run === null ? 0 : run.files.filter((f) => f.truncated).length);

/**
 * How an ended run ended, null while it runs: 'complete', 'incomplete' (complete, some files
 * incomplete), 'readBefore' (nothing new: every recording was read into the folder before),
 * 'empty' (no records in the recordings), 'stopped' (cancelled), 'diskFull' (failed as the output
 * disk filled up) or 'failed'.
 */
export function endKind(run) {
  if (run === null || isActive(run)) return null;
  if (run.phase === 'failed') return isDiskFull(run.failure) ? 'diskFull' : 'failed';
  if (run.phase === 'stopped') return 'stopped';
  if (readBefore(run)) return 'readBefore';
  if (run.files.length === 0) return 'empty';
  return incompleteCount(run) > 0 ? 'incomplete' : 'complete';
}

/** The measures after a progress event: the speed smoothed with the earlier ones. */
export function nextMeasures(measures, ev) {
  const mbps = Math.max(0, num(ev, 'mbps'));
  const speed = measures === null ? mbps : measures.speed + SPEED_SMOOTHING * (mbps - measures.speed);
  return {
    read: num(ev, 'bytes_read', 'bytesRead'),
    total: num(ev, 'total_bytes', 'totalBytes'),
    speed,
    samples: measures === null ? 1 : measures.samples + 1,
  };
}

/** Seconds left at the smoothed speed, null while it is not known well enough. */
export function secondsLeft(measures) {
  if (measures === null || measures.samples < SAMPLES_BEFORE_TIME_LEFT || !(measures.speed > 0)) return null;
  return Math.max(0, measures.total - measures.read) / (measures.speed * 1e6);
}

/** The list with `file` in place of the entry of the same name, else appended. */
export function withFile(files, file) {
  const i = files.findIndex((f) => f.name === file.name);
  return i < 0 ? [...files, file] : files.map((f, j) => (j === i ? file : f));
}

function finished(run, ev) {
  const files = Array.isArray(ev.files) ? ev.files.map(toFileEntry) : run.files;
  const summary = diagnosticsFrom(ev, files);
  // The output folder stopped the run (a full or failing disk): it ended in a failure, with the
  // files it kept listed and its report still to come.
  if (summary.endState === 'output-failed') {
    const stop = ev.stop_failure && typeof ev.stop_failure === 'object' ? ev.stop_failure : { message: String(pick(ev, 'stop_message', null, '')) };
    return { ...failed(run, stop), files, filesOpen: false, summary };
  }
  const stopped = summary.endState === 'cancelled';
  return {
    ...run,
    phase: stopped ? 'stopped' : 'complete',
    // The final list also holds the file cut off by the end of the data, which never had a
    // fileCompleted event, and the final state of every repeated name.
    files,
    filesOpen: false,
    caption: { kind: 'summary' },
    percent: stopped ? run.percent : 100,
    summary,
  };
}

/** The run broken off by `failure` (any form failures.js takes). */
export function failed(run, failure) {
  const f = toFailure(failure);
  return { ...run, phase: 'failed', failure: f, caption: { kind: 'error', failure: f } };
}

// While a cancel is under way the caption keeps saying so.
const runningCaption = (run) => (run.phase === 'stopping' && run.caption.kind === 'status' ? run.caption : { kind: 'progress' });

/** The run after one `extraction-event` payload. */
export function afterEvent(run, ev) {
  if (!ev || typeof ev !== 'object') return run;
  switch (ev.type) {
    case 'fileStarted':
      return { ...run, currentFile: String(pick(ev, 'name', null, '')), caption: runningCaption(run) };
    case 'fileRepaired':
      return { ...run, repairedNames: new Set(run.repairedNames).add(String(pick(ev, 'name', null, ''))) };
    case 'fileCompleted': {
      const file = toFileEntry(ev);
      // The event has no count of missing bytes; until the final list gives it, the part short
      // of the declared size is what is known.
      if (file.truncated && file.missingBytes === 0) file.missingBytes = Math.max(0, num(ev, 'expected_size', 'expectedSize') - file.size);
      file.repaired = run.repairedNames.has(file.name);
      return { ...run, files: withFile(run.files, file), filesOpen: false };
    }
    case 'progress':
      return { ...run, percent: progressPercent(ev), measures: nextMeasures(run.measures, ev), caption: runningCaption(run) };
    case 'finished':
      return finished(run, ev);
    case 'failed':
      return failed(run, { ...ev, message: String(pick(ev, 'message', null, '')) });
    default:
      return run; // started, sourceOpened and the incident events are for the log and the report
  }
}

/** The run after a `diagnostic-report-ready` payload, which may come before or after the end. */
export function withReport(run, payload) {
  return {
    ...run,
    reportPath: pick(payload, 'reportPath', 'report_path', null),
    logDir: pick(payload, 'logDir', 'log_dir', null),
  };
}

// The cancel: asked for, taken by the program (the run ends with the current file), or refused.
export const stopping = (run) => (run.phase === 'running' ? { ...run, phase: 'stopping' } : run);
export const stopTaken = (run) => (run.phase === 'stopping' ? { ...run, caption: { kind: 'status', key: 'stopping' } } : run);
export const stopRefused = (run) => (run.phase === 'stopping' ? { ...run, phase: 'running' } : run);

/** An action of the user failed: the caption says so until the run's next event. */
export const withError = (run, failure) => ({ ...run, caption: { kind: 'error', failure: toFailure(failure) } });
