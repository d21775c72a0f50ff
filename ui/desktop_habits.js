// What the page keeps of desktop habits: the last output folder across restarts (in local
// storage, like the language), and the recordings that reach the window from outside the page
// (the command line, "Open with" from a file manager, a drop on the window), which the program
// sends as the "recordings-added" event: { paths: [...], refused: [{ path, reason }] }.
import { displayName } from './format.js';

const OUTPUT_DIR_STORAGE_KEY = 'zelvan-output-dir';
const RECORDINGS_STORAGE_KEY = 'zelvan-last-recording';

/** The last recording chosen in the dialog, in any session: its folder is where the dialog opens. */
export function rememberedRecordingsFile(window) {
  try {
    const path = window.localStorage.getItem(RECORDINGS_STORAGE_KEY);
    return typeof path === 'string' && path !== '' ? path : null;
  } catch (_) {
    return null;
  }
}

export function rememberRecordingsFile(window, path) {
  try {
    window.localStorage.setItem(RECORDINGS_STORAGE_KEY, path);
  } catch (_) {
    // Without storage the dialog opens on removable media or its own choice.
  }
}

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
    notRecording: (name) => `"${name}" was left out: it is not a recording (.ts, .trp, .mts or .m2ts).`,
  },
  // Each line starts with a right-to-left mark: a line that opens with a Latin file name would
  // otherwise be laid out left to right.
  fa: {
    missing: (name) => `\u200f«${name}» پیدا نشد.`,
    notFile: (name) => `\u200f«${name}» فایل نیست.`,
    unreadable: (name) => `\u200f«${name}» خوانده نمی\u200cشود.`,
    notLocal: (name) => `\u200f«${name}» فایلی روی این رایانه نیست.`,
    notRecording: (name) => `\u200f«${name}» اضافه نشد: فایل ضبط\u200cشده نیست (\u200e.ts، \u200e.trp، \u200e.mts یا \u200e.m2ts).`,
  },
};

/** One line per recording the program could not take, in the page's language. */
export function refusalText(lang, refused) {
  const texts = REFUSALS[lang] || REFUSALS.en;
  return refused
    .map((r) => (texts[r && r.reason] || texts.missing)(displayName(String(r && r.path))))
    .join('\n');
}

/** The "recordings-added" payload as the paths to add and the refusals ({ path, reason }). */
export function openedRecordings(payload) {
  const paths = Array.isArray(payload && payload.paths) ? payload.paths.filter((p) => typeof p === 'string') : [];
  const refused = Array.isArray(payload && payload.refused) ? payload.refused.filter((r) => r && typeof r === 'object') : [];
  return { paths, refused };
}
