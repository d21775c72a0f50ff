// The two text tables, their Persian orthography, and looking texts up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startLanguage } from '../../ui/language.js';
import { TEXTS, translate } from '../../ui/texts.js';

const ZWNJ = '\u200c';

test('both tables hold the same keys, none empty', () => {
  const en = Object.keys(TEXTS.en);
  assert.deepEqual(Object.keys(TEXTS.fa).sort(), en.slice().sort());
  for (const lang of ['en', 'fa']) {
    for (const [key, text] of Object.entries(TEXTS[lang])) assert.ok(text.trim() !== '', `${lang}.${key} is empty`);
  }
});

test('Persian words joined to their suffix carry a zero-width non-joiner', () => {
  const cases = [
    // [key, expected text, why]
    ['chooseFile', `افزودن فایل${ZWNJ}ها`, 'plural suffix ها'],
    ['clearSelection', `پاک کردن فایل${ZWNJ}های انتخاب${ZWNJ}شده`, 'plural and the participle شده'],
    ['diagFiles', `فایل${ZWNJ}های استخراج${ZWNJ}شده`, 'participle after a joining letter'],
    ['diagEndStateCleanWithTruncated', `عادی تمام شد — بعضی فایل${ZWNJ}ها ناقص${ZWNJ}اند`, 'verb suffix اند'],
    ['diagTotalRead', `حجم داده${ZWNJ}های خوانده${ZWNJ}شده`, 'plural after ه and the participle'],
    ['diagDamagedNames', `نام فایل${ZWNJ}های آسیب${ZWNJ}دیده`, 'compound with دیده'],
    ['diagEndStateClean', `کامل — همه فایل${ZWNJ}ها عادی تمام شدند`, 'plural in a sentence with a dash'],
    ['diagnosticsHint', `اگر مشکلی دیدید، فایل گزارش را باز کنید تا نام فایل${ZWNJ}ها و جزئیات بازیابی را ببینید.`, 'plural inside the hint'],
    ['diagRejected', `تکه${ZWNJ}های خراب کنار گذاشته${ZWNJ}شده`, 'plural after ه, compound participle'],
    ['repaired', `ترمیم${ZWNJ}شده`, 'participle after م, the mark beside a file'],
    ['diagRepaired', `ترمیم${ZWNJ}شده`, 'the same word as the summary label'],
    ['showFiles', `نمایش فایل${ZWNJ}ها`, 'was written with a space'],
    ['step2Title', `محل ذخیره فایل${ZWNJ}های استخراج${ZWNJ}شده`, 'plural and participle, were spaced'],
    ['wifiShareStop', `توقف اشتراک${ZWNJ}گذاری`, 'compound noun'],
    ['wifiShareStarting', `در حال راه${ZWNJ}اندازی سرور...`, 'compound noun'],
    ['incompleteTitle', `استخراج تمام شد — بعضی فایل${ZWNJ}ها ناقص${ZWNJ}اند`, 'verb suffix اند after ص'],
    ['openLogDir', `باز کردن پوشهٔ گزارش${ZWNJ}ها`, 'plural, and the ezafe of پوشه'],
  ];
  for (const [key, expected, why] of cases) assert.equal(TEXTS.fa[key], expected, `${key}: ${why}`);
});

test('no Persian text still joins a word to ها, های, شده, اند or دیده', () => {
  // A joining letter directly followed by one of these suffixes means a lost non-joiner.
  const lost = /(فایل|انتخاب|استخراج|اسکن|آسیب|ناقص|ترمیم)(ها|های|شده|اند|دیده)/;
  for (const [key, text] of Object.entries(TEXTS.fa)) assert.doesNotMatch(text, lost, key);
});

test('no Persian text writes a suffix or a prefix as a word of its own, nor a Latin digit', () => {
  // "فایل ها", "می شود": the space where Persian spelling puts a non-joiner.
  const spaced = /(^|\s)(ها|های|هایی|ای)(?=[\s.،؛:)]|$)|(^|\s)(می|نمی)\s/;
  for (const [key, text] of Object.entries(TEXTS.fa)) {
    assert.doesNotMatch(text, spaced, key);
    assert.doesNotMatch(text, /[0-9]/, `${key}: Persian digits in Persian mode`);
  }
});

test('English texts keep the typographic dash and the three full stops', () => {
  assert.equal(TEXTS.en.stopping, 'Stopping...');
  assert.equal(TEXTS.en.diagEndStateClean, 'Complete — all files finished normally');
});

test('one term per thing, no jargon, and the digits of each language', () => {
  const jargon = [/لاگ/, /Wi-Fi/, /استریم/, /پکت/, /هدر/, /رکورد/, /دایرکتوری/];
  for (const [key, text] of Object.entries(TEXTS.fa)) {
    for (const word of jargon) assert.doesNotMatch(text, word, `fa.${key}`);
  }
  const englishJargon = [/directory/i, /polarization/i, /\blog\b/i, /\bstream\b/i, /\bpackets?\b/i, /\bheader\b/i, /\brecords\b/i, /\bUSB to your phone\b/i];
  for (const [key, text] of Object.entries(TEXTS.en)) {
    for (const word of englishJargon) assert.doesNotMatch(text, word, `en.${key}`);
    assert.doesNotMatch(text, /[۰-۹]/, `en.${key}: Latin digits in English mode`);
  }
  assert.match(TEXTS.fa.infoStep2Desc, /رایانه/, 'the instructions speak of this computer, not a phone');
});

test('translate looks a key up, falling back to English and then to the key', () => {
  const cases = [
    // [lang, key, expected, why]
    ['fa', 'cancel', 'لغو', 'Persian table'],
    ['en', 'cancel', 'Cancel', 'English table'],
    ['de', 'cancel', 'Cancel', 'a language without a table reads English'],
    ['fa', 'noSuchKey', 'noSuchKey', 'a missing key shows as itself'],
    ['fa', 'toString', 'toString', 'inherited object members are not texts'],
  ];
  for (const [lang, key, expected, why] of cases) assert.equal(translate(lang, key), expected, why);
});

test('the stored choice starts English only when it is exactly "en"', () => {
  const cases = [
    // [stored, expected, why]
    [null, 'fa', 'first start: empty storage'],
    ['en', 'en', 'English chosen before'],
    ['fa', 'fa', 'Persian chosen before'],
    ['EN', 'fa', 'case matters'],
    ['en ', 'fa', 'exact text only'],
    ['de', 'fa', 'unknown language'],
  ];
  for (const [stored, expected, why] of cases) assert.equal(startLanguage(stored), expected, why);
});
