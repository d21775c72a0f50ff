// The results card's lines: counts, the finished summary, the error line, the file being
// extracted and the progress of a run.
//
// Captions mix words with measures ("767.3 MB", "۷۶۷٫۳ مگابایت") and names of either direction.
// They are built as parts: plain text, or { text, dir } for a run that must keep its own
// direction; the page isolates such runs so that a line of the other direction does not reorder
// them.
import { formatNumber, formatPercent, formatSize, formatSpeed } from './format.js';
import { num, pick } from './payloads.js';
import { failureWording, toFailure } from './failures.js';
import { secondsLeft } from './run.js';
import { fillText, translate, ZWNJ } from './texts.js';

const own = (text) => ({ text: String(text), dir: 'auto' });

export function joinParts(parts) {
  return parts.map((p) => (typeof p === 'string' ? p : p.text)).join('');
}

/** The count on the file list's toggle, and how many of the files are incomplete. */
export function fileCountText(lang, n, incomplete = 0) {
  if (lang === 'fa') {
    const count = `${formatNumber(lang, n)} فایل استخراج${ZWNJ}شده`;
    return incomplete > 0 ? `${count}، ${formatNumber(lang, incomplete)} ناقص` : count;
  }
  const count = `${n} extracted file${n === 1 ? '' : 's'}`;
  return incomplete > 0 ? `${count}, ${incomplete} incomplete` : count;
}

function totalSize(files) {
  return files.reduce((sum, f) => sum + (Number(f.size) || 0), 0);
}

export function finishedSummaryParts(lang, files) {
  const n = files.length;
  const word = lang === 'fa' ? 'فایل' : n === 1 ? 'file' : 'files';
  const total = totalSize(files);
  const count = `${formatNumber(lang, n)} ${word}`;
  return total > 0 ? [`${count} • `, own(formatSize(total, lang))] : [count];
}

export function finishedSummaryText(lang, files) {
  return joinParts(finishedSummaryParts(lang, files));
}

/** "Error: " and what failed (failures.js), for the caption. */
export function errorLineParts(lang, failure) {
  return [`${translate(lang, 'genericError')}: `, own(failureWording(lang, toFailure(failure)).what)];
}

/** The whole error as a dialog shows it: what failed, why, and the system's words on a line of their own. */
export function errorLine(lang, failure) {
  const { what, why, detail } = failureWording(lang, toFailure(failure));
  const line = `${translate(lang, 'genericError')}: ${why ? `${what} ${why}` : what}`;
  return detail ? `${line}\n${translate(lang, 'failureDetail')}${detail}` : line;
}

export function currentFileParts(lang, name) {
  return [`${translate(lang, 'extractingFile')} `, own(name)];
}

/** The share of a `progress` event, clamped to 0..100 and rounded to one decimal. */
export function progressPercent(ev) {
  let percent = Number(pick(ev, 'percent', null, 0));
  if (!Number.isFinite(percent)) percent = 0;
  return Math.round(Math.min(100, Math.max(0, percent)) * 10) / 10;
}

/** A run's percentage as the card shows it: "42.5%", "۴۲٫۵٪"; a finished run's plain "100%". */
export function percentText(lang, percent, finished) {
  if (finished && percent === 100) return lang === 'fa' ? '۱۰۰٪' : '100%';
  return formatPercent(lang, percent);
}

/** The caption of a `progress` event: bytes read of the total, and the speed. */
export function progressCaptionParts(lang, ev) {
  const read = formatSize(num(ev, 'bytes_read', 'bytesRead'), lang);
  const total = formatSize(num(ev, 'total_bytes', 'totalBytes'), lang);
  const of = lang === 'fa' ? ' از ' : ' of ';
  return [own(read), of, own(total), ' • ', own(formatSpeed(lang, num(ev, 'mbps')))];
}

/** Time left as the card says it: under a minute, minutes, or hours and minutes, rounded up. */
export function timeLeftText(lang, seconds) {
  if (seconds < 60) return translate(lang, 'timeLeftUnderMinute');
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return fillText(lang, translate(lang, 'timeLeftMinutes'), { m: minutes });
  return fillText(lang, translate(lang, 'timeLeftHours'), { h: Math.floor(minutes / 60), m: minutes % 60 });
}

/**
 * The measures line of a running run (run.js): what is done of the total, the smoothed speed
 * and, once it has settled, the time left. Empty before the first progress.
 */
export function measuresParts(lang, measures) {
  if (measures === null) return [];
  const done = fillText(lang, translate(lang, 'progressOf'), {
    done: formatSize(measures.read, lang), total: formatSize(measures.total, lang),
  });
  const parts = [own(done), ' • ', own(formatSpeed(lang, measures.speed))];
  const left = secondsLeft(measures);
  if (left !== null) parts.push(' • ', timeLeftText(lang, left));
  return parts;
}

/** The parts of a run's caption (see run.js) in `lang`. */
export function captionParts(lang, run) {
  const { caption } = run;
  switch (caption.kind) {
    case 'status':
      return [translate(lang, caption.key)];
    case 'progress':
      return run.currentFile === null ? [translate(lang, 'statusRunning')] : currentFileParts(lang, run.currentFile);
    case 'error':
      return errorLineParts(lang, caption.failure);
    default:
      return finishedSummaryParts(lang, run.files);
  }
}
