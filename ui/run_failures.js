// Why a run failed, in the page's language. The program answers in English with texts of known
// forms that name the recording or the output file; the name and the system's own words stay as
// they came, isolated so that a right-to-left sentence does not reorder them.
const isolate = (text) => `\u2068${text}\u2069`;

const RECORDING_ACTIONS = { open: 'باز نشد', read: 'خوانده نشد' };

const OUTPUT_ACTIONS = {
  'create output file': 'ساختن فایل خروجی',
  'write output file': 'نوشتن فایل خروجی',
  'flush output file': 'ذخیرهٔ فایل خروجی روی دیسک',
  'finalize output file': 'کامل کردن فایل خروجی',
  'create output directory': 'ساختن پوشهٔ خروجی',
};

const OUTPUT_ADVICE = ' \u2014 check free disk space and permissions';

/** The failure text in `lang`: a known form translated, names and system words kept; another text as it is. */
export function runFailureText(lang, text) {
  if (lang !== 'fa') return text;
  const recording = /^Could not (open|read) the recording "(.*)": (.*)$/s.exec(text);
  if (recording) {
    const [, action, path, system] = recording;
    return `فایل ضبط\u200cشدهٔ ${isolate(path)} ${RECORDING_ACTIONS[action]}: ${isolate(system)}`;
  }
  const output = /^Could not (.+?) for "(.*)": (.*)$/s.exec(text);
  if (output && OUTPUT_ACTIONS[output[1]] && output[3].endsWith(OUTPUT_ADVICE)) {
    const [, action, name, rest] = output;
    const system = rest.slice(0, -OUTPUT_ADVICE.length);
    return `${OUTPUT_ACTIONS[action]} برای ${isolate(name)} ممکن نشد: ${isolate(system)} \u2014 فضای خالی دیسک و اجازهٔ نوشتن در پوشه را بررسی کنید`;
  }
  return text;
}
