// Reading what the program sends: members may come in snake case (the native events) or camel
// case, and any of them may be missing.

/** The first of two spellings that is present, else the default. */
export function pick(obj, first, second, fallback) {
  if (obj && obj[first] !== undefined && obj[first] !== null) return obj[first];
  if (obj && second && obj[second] !== undefined && obj[second] !== null) return obj[second];
  return fallback;
}

/** A number under either spelling; 0 when missing or not a number. */
export function num(obj, first, second) {
  const v = Number(pick(obj, first, second, 0));
  return Number.isFinite(v) ? v : 0;
}

export function toFileEntry(f) {
  return {
    name: String(pick(f, 'name', null, '')),
    size: Number(pick(f, 'size', null, 0)) || 0,
    truncated: Boolean(f && f.truncated),
    missingBytes: num(f, 'missing_bytes', 'missingBytes'),
    repaired: Boolean(f && f.repaired),
  };
}

/** The summary of a `finished` event and the final file list. */
export function diagnosticsFrom(ev, files) {
  return {
    endState: String(pick(ev, 'end_state', 'endState', '')),
    totalBytesRead: num(ev, 'total_bytes_read', 'totalBytesRead'),
    elapsedMs: num(ev, 'elapsed_ms', 'elapsedMs'),
    rejectedHeaders: num(ev, 'rejected_headers', 'rejectedHeaders'),
    resyncCount: num(ev, 'resync_count', 'resyncCount'),
    skippedRepeats: num(ev, 'skipped_repeats', 'skippedRepeats'),
    ccDiscontinuities: num(ev, 'cc_discontinuities', 'ccDiscontinuities'),
    damagedNames: num(ev, 'damaged_names', 'damagedNames'),
    repairedFiles: num(ev, 'repaired_files', 'repairedFiles'),
    unreadableBytes: num(ev, 'unreadable_bytes', 'unreadableBytes'),
    unopenedRecordings: num(ev, 'unopened_recordings', 'unopenedRecordings'),
    changedRecordings: num(ev, 'changed_recordings', 'changedRecordings'),
    pidChanges: num(ev, 'pid_changes', 'pidChanges'),
    failedFiles: num(ev, 'failed_files', 'failedFiles'),
    completedEarlier: num(ev, 'completed_earlier', 'completedEarlier'),
    skippedRecordings: num(ev, 'skipped_recordings', 'skippedRecordings'),
    fileCount: files.length,
    truncatedCount: files.filter((f) => f.truncated).length,
  };
}
