// Failures in the page's language, by the code and the system error the program sends with them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FAILURE_TEXTS, SYSTEM_ERROR_TEXTS, failureText, failureWording, isDiskFull, toFailure } from '../../ui/failures.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The program's list of failure codes, as its header spells them.
const programCodes = [...readFileSync(join(root, 'src/common/failure_codes.h'), 'utf8')
  .matchAll(/inline constexpr std::string_view k\w+ = "([a-z_]+)";/g)].map((m) => m[1]);
const iso = (t) => `\u2068${t}\u2069`;

test('every code the program can send has its wording in both languages, and no wording lacks a code', () => {
  assert.ok(programCodes.length >= 20, `codes read from the header: ${programCodes}`);
  for (const lang of ['en', 'fa']) {
    for (const code of programCodes) {
      assert.equal(typeof FAILURE_TEXTS[lang][code], 'function', `${lang}: no wording for ${code}`);
      assert.ok(FAILURE_TEXTS[lang][code]('/m/rec_1.ts').trim() !== '', `${lang}: empty wording for ${code}`);
    }
    assert.deepEqual(Object.keys(FAILURE_TEXTS[lang]).filter((c) => !programCodes.includes(c)), [], `${lang}: wording for no code`);
  }
});

test('the common system errors have their wording in both languages', () => {
  for (const name of ['ENOENT', 'EACCES', 'EPERM', 'EROFS', 'ENOSPC', 'EDQUOT', 'EIO', 'ENAMETOOLONG', 'EFBIG']) {
    for (const lang of ['en', 'fa']) assert.ok(SYSTEM_ERROR_TEXTS[lang][name], `${lang}: no wording for ${name}`);
  }
  assert.deepEqual(Object.keys(SYSTEM_ERROR_TEXTS.fa).sort(), Object.keys(SYSTEM_ERROR_TEXTS.en).sort());
  for (const [name, text] of Object.entries(SYSTEM_ERROR_TEXTS.fa)) {
    assert.doesNotMatch(text.replace('FAT32', ''), /[0-9A-Za-z]/, `${name}: Persian digits and words only`);
  }
});

test('a failure is worded by its code and system error; the system\'s words are only the detail', () => {
  const full = { message: 'Could not write output file for "docs/a.pdf": No space left on device (os error 28) — check free disk space and permissions',
    code: 'output_write', subject: 'docs/a.pdf', system_error: 'ENOSPC', detail: 'No space left on device (os error 28)' };
  const cases = [
    // [lang, failure, { what, why, detail }, why]
    ['fa', full, { what: `فایل «${iso('a.pdf')}» نوشته نشد.`, why: SYSTEM_ERROR_TEXTS.fa.ENOSPC, detail: full.detail }, 'a full disk, the file by its name'],
    ['en', full, { what: `The file “${iso('a.pdf')}” could not be written.`, why: SYSTEM_ERROR_TEXTS.en.ENOSPC, detail: full.detail }, 'the same in English'],
    ['fa', { message: 'Could not open the recording "/media/usb/rec_2.ts": No such file or directory (os error 2)', code: 'recording_open',
      subject: '/media/usb/rec_2.ts', system_error: 'ENOENT', detail: 'No such file or directory (os error 2)' },
    { what: `فایل ضبط\u200cشدهٔ «${iso('rec_2.ts')}» باز نشد.`, why: SYSTEM_ERROR_TEXTS.fa.ENOENT, detail: 'No such file or directory (os error 2)' }, 'a missing part'],
    ['fa', { message: 'No application is registered as handling this file', code: 'no_opener', subject: '/home/u/out', system_error: '', detail: '' },
      { what: `هیچ برنامه\u200cای روی این رایانه برای باز کردن «${iso('out')}» تعیین نشده است.`, why: '', detail: 'No application is registered as handling this file' },
      'no system error: the program\'s own text is the detail'],
    ['fa', { message: 'No free port between 8080 and 8084', code: 'share_no_port', subject: '', system_error: '', detail: '' },
      { what: 'اشتراک\u200cگذاری شروع نشد: درگاه\u200cهای ۸۰۸۰ تا ۸۰۸۴ همه در دست برنامه\u200cهای دیگرند.', why: '', detail: 'No free port between 8080 and 8084' }, 'Persian digits'],
    ['fa', { message: 'x', code: 'output_write', subject: 'a', system_error: 'EWHATEVER', detail: 'Strange error (os error 999)' },
      { what: `فایل «${iso('a')}» نوشته نشد.`, why: '', detail: 'Strange error (os error 999)' }, 'a system error without wording: its words as the detail'],
    ['fa', 'برنامه هنوز آماده نیست.', { what: 'برنامه هنوز آماده نیست.', why: '', detail: '' }, 'the page\'s own text, already in its language'],
    ['en', { message: 'a future failure', code: 'not_yet_known' }, { what: 'a future failure', why: '', detail: '' }, 'an unknown code shows its text'],
  ];
  for (const [lang, failure, wording, why] of cases) assert.deepEqual(failureWording(lang, toFailure(failure)), wording, why);
  assert.equal(failureText('en', full), `The file “${iso('a.pdf')}” could not be written. ${SYSTEM_ERROR_TEXTS.en.ENOSPC}`);
});

test('failures come as texts, errors or the program\'s objects; a full disk is told apart', () => {
  assert.deepEqual(toFailure('bridge gone'), { message: 'bridge gone', code: '', subject: '', system_error: '', detail: '' });
  assert.equal(toFailure(new Error('thrown')).message, 'thrown');
  assert.equal(toFailure(42).message, '42');
  assert.equal(toFailure({ message: 'm', code: 7 }).code, '', 'a member of the wrong form is dropped');
  assert.ok(isDiskFull(toFailure({ message: 'm', system_error: 'ENOSPC' })));
  assert.ok(isDiskFull(toFailure({ message: 'm', system_error: 'EDQUOT' })));
  assert.ok(!isDiskFull(toFailure({ message: 'm', system_error: 'EIO' })));
});
