// What the page keeps of desktop habits: the last output folder across restarts (in local
// storage, like the language), and the recordings that reach the window from outside the page
// (the command line, "Open with" from a file manager, a drop on the window), which the program
// sends as the "recordings-added" event: { paths: [...], refused: [{ path, reason }] }.
import { displayName } from './format.js';

const OUTPUT_DIR_STORAGE_KEY = 'zelvan-output-dir';

export function rememberedOutputDir(window) {
  try {
    const dir = window.localStorage.getItem(OUTPUT_DIR_STORAGE_KEY);
    return typeof dir === 'string' && dir !== '' ? dir : null;
  } catch (_) {
    return null; // storage refused: nothing remembered
  }
}

export function rememberOutputDir(window, dir) {
  try {
    window.localStorage.setItem(OUTPUT_DIR_STORAGE_KEY, dir);
  } catch (_) {
    // Without storage the folder is chosen again next time.
  }
}

const REFUSALS = {
  en: {
    missing: (name) => `"${name}" was not found.`,
    notFile: (name) => `"${name}" is not a file.`,
    unreadable: (name) => `"${name}" cannot be read.`,
    notLocal: (name) => `"${name}" is not a file on this computer.`,
  },
  // Each line starts with a right-to-left mark: a line that opens with a Latin file name would
  // otherwise be laid out left to right.
  fa: {
    missing: (name) => `\u200f«${name}» پیدا نشد.`,
    notFile: (name) => `\u200f«${name}» فایل نیست.`,
    unreadable: (name) => `\u200f«${name}» خوانده نمی\u200cشود.`,
    notLocal: (name) => `\u200f«${name}» فایلی روی این رایانه نیست.`,
  },
};

/** One line per recording the program could not take, in the page's language. */
export function refusalText(lang, refused) {
  const texts = REFUSALS[lang] || REFUSALS.en;
  return refused
    .map((r) => (texts[r && r.reason] || texts.missing)(displayName(String(r && r.path))))
    .join('\n');
}

/** The "recordings-added" payload as the paths to add and the text of the refusals ('' if none). */
export function openedRecordings(lang, payload) {
  const paths = Array.isArray(payload && payload.paths) ? payload.paths.filter((p) => typeof p === 'string') : [];
  const refused = Array.isArray(payload && payload.refused) ? payload.refused : [];
  return { paths, refusal: refused.length ? refusalText(lang, refused) : '' };
}
