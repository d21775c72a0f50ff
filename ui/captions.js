// The results card's lines: counts, the finished summary, the error line, the file being
// extracted and the progress of a run.
//
// Captions mix words with measures ("767.3 MB", "۷۶۷٫۳ مگابایت") and names of either direction.
// They are built as parts: plain text, or { text, dir } for a run that must keep its own
// direction; the page isolates such runs so that a line of the other direction does not reorder
// them.
import { formatNumber, formatPercent, formatSize, formatSpeed } from './format.js';
import { num, pick } from './payloads.js';
import { runFailureText } from './run_failures.js';
import { translate, ZWNJ } from './texts.js';

const own = (text) => ({ text: String(text), dir: 'auto' });

export function joinParts(parts) {
  return parts.map((p) => (typeof p === 'string' ? p : p.text)).join('');
}

export function fileCountText(lang, n) {
  if (lang === 'fa') return `${formatNumber(lang, n)} فایل استخراج${ZWNJ}شده`;
  return `${n} extracted file${n === 1 ? '' : 's'}`;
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

export function errorLineParts(lang, text) {
  return [`${translate(lang, 'genericError')}: `, own(runFailureText(lang, text))];
}

export function errorLine(lang, text) {
  return joinParts(errorLineParts(lang, text));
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

/** The parts of a run's caption (see run.js) in `lang`. */
export function captionParts(lang, caption, files) {
  switch (caption.kind) {
    case 'status':
      return [translate(lang, caption.key)];
    case 'file':
      return currentFileParts(lang, caption.name);
    case 'progress':
      return progressCaptionParts(lang, caption.event);
    case 'error':
      return errorLineParts(lang, caption.text);
    default:
      return finishedSummaryParts(lang, files);
  }
}
