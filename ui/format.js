// Numbers, sizes, durations, names and error texts as the page writes them. Persian mode writes
// Persian digits, the Persian decimal separator and Persian unit names; English writes Latin ones.
//
// Sizes are decimal (1 kB = 1000 bytes), as the desktop's file manager and zelvan-extract count
// them, so that the same file shows the same size in the window, the terminal and the folder.

const PERSIAN_DIGITS = '۰۱۲۳۴۵۶۷۸۹';
const PERSIAN_DECIMAL_SEPARATOR = '٫';

/** `text` with its Latin digits (and a decimal point between digits) in the script of `lang`. */
export function localDigits(lang, text) {
  const s = String(text);
  if (lang !== 'fa') return s;
  return s
    .replace(/(\d)\.(\d)/g, `$1${PERSIAN_DECIMAL_SEPARATOR}$2`)
    .replace(/\d/g, (d) => PERSIAN_DIGITS[Number(d)]);
}

/** A count, or any number already rounded as it should show. */
export const formatNumber = (lang, n) => localDigits(lang, String(n));

/** A percentage with one decimal, from a number that is already limited to 0..100. */
export function formatPercent(lang, value) {
  const text = `${Number(value).toFixed(1)}`;
  return lang === 'fa' ? `${localDigits(lang, text)}٪` : `${text}%`;
}

const UNITS = {
  en: ['B', 'kB', 'MB', 'GB', 'TB'],
  fa: ['بایت', 'کیلوبایت', 'مگابایت', 'گیگابایت', 'ترابایت'],
};

export function formatSize(bytes, lang = 'en') {
  const units = UNITS[lang] || UNITS.en;
  const n = Math.max(0, Math.trunc(Number(bytes) || 0));
  if (n < 1000) return `${localDigits(lang, String(n))} ${units[0]}`;
  let value = n / 1000;
  let unit = 1;
  // 999.95 and up would print as "1000.0"; the next unit is taken instead, as zelvan-extract does.
  while (value >= 999.95 && unit + 1 < units.length) {
    value /= 1000;
    unit += 1;
  }
  return `${localDigits(lang, value.toFixed(1))} ${units[unit]}`;
}

/** A speed in decimal megabytes per second, one decimal. */
export function formatSpeed(lang, mbps) {
  const text = localDigits(lang, (Number(mbps) || 0).toFixed(1));
  return lang === 'fa' ? `${text} مگابایت بر ثانیه` : `${text} MB/s`;
}

const DURATION_UNITS = {
  en: { h: 'h', m: 'm', s: 's' },
  fa: { h: ' ساعت', m: ' دقیقه', s: ' ثانیه' },
};

export function formatDuration(ms, lang = 'en') {
  const u = DURATION_UNITS[lang] || DURATION_UNITS.en;
  const n = Number(ms);
  const total = !Number.isFinite(n) || n <= 0 ? 0 : Math.round(n / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const part = (value, unit) => `${localDigits(lang, String(value))}${unit}`;
  if (h > 0) return [part(h, u.h), part(m, u.m), part(s, u.s)].join(' ');
  if (m > 0) return [part(m, u.m), part(s, u.s)].join(' ');
  return part(s, u.s);
}

/** The last component of a path, splitting at "/" and "\"; a path without one shows as it is. */
export function displayName(path) {
  const text = String(path);
  const pieces = text.split(/[\\/]/).filter((p) => p !== '');
  return pieces.length ? pieces[pieces.length - 1] : text;
}

/** An error of any shape as text: a text as it is, else its message, else its text form. */
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}
