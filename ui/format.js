// Sizes, durations, names and error texts as the page writes them: digits always Latin, the same
// units in both languages.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < KIB) return `${Math.trunc(n)} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

export function formatDuration(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '0s';
  const total = Math.round(n / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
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
