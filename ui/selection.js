// The recordings and the folder chosen for a run, and how the page names them.
import { displayName, localDigits } from './format.js';
import { MAX_NAMED_PARTS } from './part_numbering.js';
import { translate, ZWNJ } from './texts.js';

/**
 * The same path in one spelling: "/media//usb/./rec_1.ts" is "/media/usb/rec_1.ts". Only what
 * cannot change the file named is folded; ".." and links are left to the file system.
 */
export function samePathSpelling(path) {
  const text = String(path);
  if (!text.startsWith('/')) return text;
  const pieces = text.split('/').filter((p) => p !== '' && p !== '.');
  return `/${pieces.join('/')}`;
}

/**
 * The selection after `added` (a recording may come in parts, one dialog or drop at a time):
 * { paths, repeated }, the paths not yet chosen appended in their order, and the display names
 * of those that were chosen already (or came twice), which are left out.
 */
export function addToSelection(existing, added) {
  const paths = existing.slice();
  const repeated = [];
  for (const p of added) {
    if (typeof p !== 'string' || p === '') continue;
    const path = samePathSpelling(p);
    if (paths.includes(path)) repeated.push(displayName(path));
    else paths.push(path);
  }
  return { paths, repeated };
}

/** The warning under the recordings: parts chosen twice, and parts missing from the numbering. */
export function selectionNotice(lang, repeated, missing) {
  const fa = lang === 'fa';
  const list = (names) => {
    // Each name keeps its own direction inside a sentence of the other.
    const shown = names.slice(0, MAX_NAMED_PARTS).map((n) => `\u2068${n}\u2069`).join(fa ? '، ' : ', ');
    const rest = names.length - MAX_NAMED_PARTS;
    if (rest <= 0) return shown;
    return fa ? `${shown} و ${localDigits(lang, rest)} فایل دیگر` : `${shown} and ${rest} more`;
  };
  const lines = [];
  if (repeated.length > 0) {
    lines.push(fa ? `قبلاً انتخاب شده بود و دوباره اضافه نشد: ${list(repeated)}` : `Already chosen, not added again: ${list(repeated)}`);
  }
  if (missing.length > 0) {
    lines.push(fa
      ? `به نظر می${ZWNJ}رسد بخشی از ضبط جا افتاده است (انتخاب نشده: ${list(missing)}). فایل${ZWNJ}های آن بخش ممکن است ناقص بمانند. می${ZWNJ}توانید باز هم شروع کنید.`
      : `A part of the recording seems to be missing (not chosen: ${list(missing)}). Files in that part may be incomplete. You can still start.`);
  }
  return lines.join('\n');
}

export function sourceSelectionText(lang, paths) {
  if (paths.length === 0) return translate(lang, 'noFileSelected');
  const names = paths.map(displayName);
  if (names.length === 1) return names[0];
  return lang === 'fa'
    ? `${localDigits(lang, names.length)} فایل: ${names.join('، ')}`
    : `${names.length} files: ${names.join(', ')}`;
}

export function outputSelectionText(lang, dir) {
  if (dir === null || dir === undefined || dir === '') return translate(lang, 'noDirectorySelected');
  return (lang === 'fa' ? 'محل: ' : 'Location: ') + displayName(dir);
}
