// Why a share did not start, in the page's language. The program answers in English; the texts
// it can give are known, and the system's own part after a colon stays as it came.
const FAILURES = [
  { en: 'No free port between 8080 and 8084', fa: 'هیچ پورت آزادی بین ۸۰۸۰ و ۸۰۸۴ پیدا نشد' },
  { en: 'The address could not be bound: ', fa: 'اتصال سرور به آدرس شبکه ممکن نشد: ' },
  { en: 'The random source could not be read: ', fa: 'منبع اعداد تصادفی سیستم خوانده نشد: ' },
  { en: 'The HTTP server could not start', fa: 'سرور HTTP راه\u200cاندازی نشد' },
];

/** The failure text in `lang`: a known text translated (its system part kept), another as it is. */
export function shareFailureText(lang, text) {
  if (lang !== 'fa') return text;
  for (const failure of FAILURES) {
    if (text === failure.en) return failure.fa;
    if (failure.en.endsWith(': ') && text.startsWith(failure.en)) {
      return failure.fa + '\u2066' + text.slice(failure.en.length) + '\u2069';
    }
  }
  return text;
}
