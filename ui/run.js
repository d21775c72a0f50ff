// One extraction run as the page shows it, advanced by the program's events and the user's
// cancel. A run is plain data and never changed in place: each step returns a new run, which the
// extractor screen keeps in its state and draws.
//
//   phase     'running', 'stopping' (cancel asked for), then 'complete', 'stopped' (the cancel
//             took effect) or 'failed' (the run broke off, or never started)
//   files     one entry per name, in the order the names first completed
//   caption   the line under the title, in no language yet: { kind: 'status', key },
//             { kind: 'file', name }, { kind: 'progress', event }, { kind: 'summary' } or
//             { kind: 'error', text } (see captionParts in captions.js)
//   percent   the progress bar's share, a number from 0 to 100 with one decimal
//   summary   the counters of the finished event (payloads.js), null before the end
import { progressPercent } from './captions.js';
import { diagnosticsFrom, num, pick, toFileEntry } from './payloads.js';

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
    summary: null,
    reportPath: null,
    logDir: null,
  };
}

export const isActive = (run) => run !== null && (run.phase === 'running' || run.phase === 'stopping');

/** A run that finished (not cancelled) without a single file: the recordings held no records. */
/** A run with nothing to read: every recording was read into its folder before. */
export const readBefore = (run) =>
  run !== null && run.phase === 'complete' && run.files.length === 0 && (run.summary?.skippedRecordings ?? 0) > 0;

export const foundNothing = (run) =>
  run !== null && run.phase === 'complete' && run.files.length === 0 && !readBefore(run);

export const incompleteCount = (run) => (run === null ? 0 : run.files.filter((f) => f.truncated).length);

/** The list with `file` in place of the entry of the same name, else appended. */
export function withFile(files, file) {
  const i = files.findIndex((f) => f.name === file.name);
  return i < 0 ? [...files, file] : files.map((f, j) => (j === i ? file : f));
}

function finished(run, ev) {
  const files = Array.isArray(ev.files) ? ev.files.map(toFileEntry) : run.files;
  const summary = diagnosticsFrom(ev, files);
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

export function failed(run, text) {
  return { ...run, phase: 'failed', caption: { kind: 'error', text } };
}

/** The run after one `extraction-event` payload. */
export function afterEvent(run, ev) {
  if (!ev || typeof ev !== 'object') return run;
  switch (ev.type) {
    case 'fileStarted':
      return { ...run, caption: { kind: 'file', name: String(pick(ev, 'name', null, '')) } };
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
      return { ...run, percent: progressPercent(ev), caption: { kind: 'progress', event: ev } };
    case 'finished':
      return finished(run, ev);
    case 'failed':
      return failed(run, String(pick(ev, 'message', null, '')));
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
export const withError = (run, text) => ({ ...run, caption: { kind: 'error', text } });
