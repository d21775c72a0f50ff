// Why something failed, in the page's language. The program sends every failure with a stable
// code (what failed), its subject (the file, the folder, the address) and the system's error by
// name ("ENOSPC") beside its English text, in the `failed` event and in a command's rejection:
//   { message, code, subject, system_error, detail }
// The page words the code and the system error itself; the system's own words (`detail`) and the
// English text are only a detail under it. A failure without a code is one of the page's own
// texts (already in its language) or a text of the program that has no wording here, shown as it
// came.
import { displayName, localDigits } from './format.js';
import { ZWNJ } from './texts.js';

// A name keeps its own direction inside a sentence of the other.
const isolate = (text) => `\u2068${text}\u2069`;
const named = (subject) => isolate(displayName(subject));
const quoted = (lang, subject) => (lang === 'fa' ? `«${named(subject)}»` : `“${named(subject)}”`);

/** What failed, by code: a sentence naming the subject. */
export const FAILURE_TEXTS = {
  en: {
    no_sources: () => 'No recordings were chosen.',
    already_running: () => 'An extraction is already running.',
    recording_not_file: (s) => `${quoted('en', s)} is not a recording: it is a folder or a device.`,
    thread_start: () => 'The extraction could not start.',
    recording_open: (s) => `The recording ${quoted('en', s)} could not be opened.`,
    recording_read: (s) => `The recording ${quoted('en', s)} could not be read to the end.`,
    output_directory: (s) => `A folder for ${quoted('en', s)} could not be made in the output folder.`,
    output_create: (s) => `The file ${quoted('en', s)} could not be created in the output folder.`,
    output_write: (s) => `The file ${quoted('en', s)} could not be written.`,
    output_flush: (s) => `The file ${quoted('en', s)} could not be saved to the disk.`,
    output_finalize: (s) => `Writing the file ${quoted('en', s)} could not be finished.`,
    share_no_port: () => 'Sharing could not start: ports 8080 to 8084 are all used by other programs.',
    share_bind: () => 'Sharing could not start on this computer’s network address.',
    share_random: () => 'Sharing could not start: the computer could not make a private address.',
    share_server: () => 'The sharing server could not start.',
    qr_image: () => 'The QR code could not be made.',
    open_path: (s) => `${quoted('en', s)} could not be opened.`,
    no_opener: (s) => `No program on this computer is set to open ${quoted('en', s)}.`,
    open_address: () => 'The address could not be opened in a browser.',
    log_folder: () => 'The reports folder could not be opened.',
    bridge: () => 'The program made an internal mistake. Close it and open it again.',
  },
  fa: {
    no_sources: () => `هیچ فایل ضبط${ZWNJ}شده${ZWNJ}ای انتخاب نشده است.`,
    already_running: () => 'یک استخراج هم\u200cاکنون در حال انجام است.',
    recording_not_file: (s) => `${quoted('fa', s)} فایل ضبط${ZWNJ}شده نیست: پوشه یا دستگاه است.`,
    thread_start: () => 'استخراج شروع نشد.',
    recording_open: (s) => `فایل ضبط${ZWNJ}شدهٔ ${quoted('fa', s)} باز نشد.`,
    recording_read: (s) => `فایل ضبط${ZWNJ}شدهٔ ${quoted('fa', s)} تا آخر خوانده نشد.`,
    output_directory: (s) => `پوشه${ZWNJ}ای برای ${quoted('fa', s)} در پوشهٔ خروجی ساخته نشد.`,
    output_create: (s) => `فایل ${quoted('fa', s)} در پوشهٔ خروجی ساخته نشد.`,
    output_write: (s) => `فایل ${quoted('fa', s)} نوشته نشد.`,
    output_flush: (s) => `فایل ${quoted('fa', s)} روی دیسک ذخیره نشد.`,
    output_finalize: (s) => `نوشتن فایل ${quoted('fa', s)} به پایان نرسید.`,
    share_no_port: () => `اشتراک${ZWNJ}گذاری شروع نشد: درگاه${ZWNJ}های ${localDigits('fa', 8080)} تا ${localDigits('fa', 8084)} همه در دست برنامه${ZWNJ}های دیگرند.`,
    share_bind: () => `اشتراک${ZWNJ}گذاری روی نشانی شبکهٔ این رایانه شروع نشد.`,
    share_random: () => `اشتراک${ZWNJ}گذاری شروع نشد: رایانه نتوانست نشانی خصوصی بسازد.`,
    share_server: () => `سرور اشتراک${ZWNJ}گذاری راه${ZWNJ}اندازی نشد.`,
    qr_image: () => 'کد QR ساخته نشد.',
    open_path: (s) => `${quoted('fa', s)} باز نشد.`,
    no_opener: (s) => `هیچ برنامه${ZWNJ}ای روی این رایانه برای باز کردن ${quoted('fa', s)} تعیین نشده است.`,
    open_address: () => 'نشانی در مرورگر باز نشد.',
    log_folder: () => `پوشهٔ گزارش${ZWNJ}ها باز نشد.`,
    bridge: () => 'خطای داخلی برنامه. برنامه را ببندید و دوباره باز کنید.',
  },
};

const FULL_DISK = ['ENOSPC', 'EDQUOT'];

/** Why, by the system's error: what it means here and what to do. */
export const SYSTEM_ERROR_TEXTS = {
  en: {
    ENOENT: 'It was not found (it may have been moved or deleted, or the USB stick taken out).',
    ENOTDIR: 'It was not found (it may have been moved or deleted, or the USB stick taken out).',
    EACCES: 'This user is not allowed to use it. Choose another folder, or ask whoever manages this computer.',
    EPERM: 'This user is not allowed to use it. Choose another folder, or ask whoever manages this computer.',
    EROFS: 'The disk can only be read, not written (it is write-protected). Choose a folder on another disk.',
    ENOSPC: 'The disk is full. Free some space or choose a folder on another disk, then start again.',
    EDQUOT: 'This user’s space on the disk is used up. Free some space or choose a folder on another disk, then start again.',
    EFBIG: 'The file is too large for this disk (a USB stick formatted as FAT32 takes at most 4 GB per file). Choose a folder on another disk.',
    EIO: 'The disk could not be read or written. It may be damaged, or it was taken out during the work.',
    ENAMETOOLONG: 'The name is too long for this disk. Choose a folder with a shorter path.',
    EISDIR: 'It is a folder, not a file.',
    EMFILE: 'Too many files are open at once. Close some programs and try again.',
    ENFILE: 'Too many files are open at once. Close some programs and try again.',
    EADDRNOTAVAIL: 'The network address is not available. Is the computer still connected to the network?',
    EADDRINUSE: 'Another program uses the address. Close it and try again.',
  },
  fa: {
    ENOENT: 'پیدا نشد (شاید جابه\u200cجا یا پاک شده، یا فلش جدا شده باشد).',
    ENOTDIR: 'پیدا نشد (شاید جابه\u200cجا یا پاک شده، یا فلش جدا شده باشد).',
    EACCES: 'این کاربر اجازهٔ استفاده از آن را ندارد. پوشهٔ دیگری انتخاب کنید یا از مسئول این رایانه کمک بخواهید.',
    EPERM: 'این کاربر اجازهٔ استفاده از آن را ندارد. پوشهٔ دیگری انتخاب کنید یا از مسئول این رایانه کمک بخواهید.',
    EROFS: 'روی این دیسک فقط می\u200cشود خواند، نه نوشت (قفل نوشتن دارد). پوشه\u200cای روی دیسک دیگری انتخاب کنید.',
    ENOSPC: 'دیسک پر است. کمی جا خالی کنید یا پوشه\u200cای روی دیسک دیگری انتخاب کنید و دوباره شروع کنید.',
    EDQUOT: 'سهم این کاربر از دیسک پر شده است. کمی جا خالی کنید یا پوشه\u200cای روی دیسک دیگری انتخاب کنید و دوباره شروع کنید.',
    EFBIG: `فایل برای این دیسک بیش از حد بزرگ است (فلشی که با FAT32 قالب\u200cبندی شده هر فایل را حداکثر تا ${localDigits('fa', 4)} گیگابایت می\u200cگیرد). پوشه\u200cای روی دیسک دیگری انتخاب کنید.`,
    EIO: 'دیسک خوانده یا نوشته نشد. شاید آسیب دیده باشد یا در میانهٔ کار جدا شده باشد.',
    ENAMETOOLONG: 'نام برای این دیسک بیش از حد بلند است. پوشه\u200cای با مسیر کوتاه\u200cتر انتخاب کنید.',
    EISDIR: 'پوشه است، نه فایل.',
    EMFILE: 'فایل\u200cهای باز بیش از حد زیادند. چند برنامه را ببندید و دوباره امتحان کنید.',
    ENFILE: 'فایل\u200cهای باز بیش از حد زیادند. چند برنامه را ببندید و دوباره امتحان کنید.',
    EADDRNOTAVAIL: 'نشانی شبکه در دسترس نیست. آیا رایانه هنوز به شبکه وصل است؟',
    EADDRINUSE: 'برنامهٔ دیگری از این نشانی استفاده می\u200cکند. آن را ببندید و دوباره امتحان کنید.',
  },
};

/** Any failure (a text, an Error, the program's failure object) as { message, code, subject, system_error, detail }. */
export function toFailure(err) {
  if (err && typeof err === 'object' && typeof err.message === 'string') {
    const text = (key) => (typeof err[key] === 'string' ? err[key] : '');
    return { message: err.message, code: text('code'), subject: text('subject'), system_error: text('system_error'), detail: text('detail') };
  }
  const message = typeof err === 'string' ? err : String(err);
  return { message, code: '', subject: '', system_error: '', detail: '' };
}

/** Whether the failure is the output disk filling up. */
export const isDiskFull = (failure) => FULL_DISK.includes(failure.system_error);

/**
 * The failure as the page words it: { what, why, detail }. `what` says what failed, `why` what
 * the system's error means and what to do ('' when the page has no wording for it), both in
 * `lang`; `detail` the system's own words (or the program's English text) for whoever wants
 * them. A failure without a known code is its text alone.
 */
export function failureWording(lang, failure) {
  const table = lang === 'fa' ? 'fa' : 'en';
  const what = FAILURE_TEXTS[table][failure.code];
  if (!what) return { what: failure.message, why: '', detail: '' };
  const why = SYSTEM_ERROR_TEXTS[table][failure.system_error] || '';
  return { what: what(failure.subject), why, detail: failure.detail || (why ? '' : failure.message) };
}

/** The failure as one text: what failed and why. */
export function failureText(lang, failure) {
  const { what, why } = failureWording(lang, toFailure(failure));
  return why ? `${what} ${why}` : what;
}
