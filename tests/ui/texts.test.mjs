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
    ['diagTotalRead', `حجم داده اسکن${ZWNJ}شده`, 'participle after ن'],
    ['diagDamagedNames', `نام فایل${ZWNJ}های آسیب${ZWNJ}دیده`, 'compound with دیده'],
    ['diagEndStateClean', `کامل — همه فایل${ZWNJ}ها عادی تمام شدند`, 'plural in a sentence with a dash'],
    ['diagnosticsHint', `اگر مشکلی دیدید، فایل گزارش را باز کنید تا نام فایل${ZWNJ}ها و جزئیات بازیابی را ببینید.`, 'plural inside the hint'],
    ['diagRejected', 'رکوردهای خراب رد شده', 'د never joins forward: no non-joiner, and the spaced participle stays spaced'],
    ['repaired', `ترمیم${ZWNJ}شده`, 'participle after م, the mark beside a file'],
    ['diagRepaired', `ترمیم${ZWNJ}شده`, 'the same word as the summary label'],
    ['showFiles', `نمایش فایل${ZWNJ}ها`, 'was written with a space'],
    ['step2Title', `محل ذخیره فایل${ZWNJ}های استخراج${ZWNJ}شده`, 'plural and participle, were spaced'],
    ['wifiShareStop', `توقف اشتراک${ZWNJ}گذاری`, 'compound noun'],
    ['wifiShareStarting', `در حال راه${ZWNJ}اندازی سرور...`, 'compound noun'],
    ['incompleteAdvice', `این فایل${ZWNJ}ها در دریافت بخشی از داده${ZWNJ}هایشان را از دست داده${ZWNJ}اند. ممکن است باز نشوند. ضبط طولانی${ZWNJ}تر معمولاً آن${ZWNJ}ها را کامل می${ZWNJ}کند.`, 'suffixes ها, اند, تر and the prefix می'],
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
  assert.equal(TEXTS.en.diagEndStateMidHeader, 'Stopped in file header — stream ended unexpectedly');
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
