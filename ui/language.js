// The page's language: Persian unless English was chosen before, kept in local storage, and
// applied to the document's direction and its fixed texts (the nodes marked data-i18n).
import { localDigits } from './format.js';
import { translate } from './texts.js';

const LANG_STORAGE_KEY = 'zelvan-lang';

/** The language to start in: English only when the stored choice is exactly "en". */
export function startLanguage(storedValue) {
  return storedValue === 'en' ? 'en' : 'fa';
}

export function storedLanguage(window) {
  try {
    return startLanguage(window.localStorage.getItem(LANG_STORAGE_KEY));
  } catch (_) {
    return startLanguage(null); // storage refused: a first start
  }
}

export function storeLanguage(window, lang) {
  try {
    window.localStorage.setItem(LANG_STORAGE_KEY, lang);
  } catch (_) {
    // Without storage the choice lasts for this page only.
  }
}

export function applyLanguage(document, lang) {
  document.documentElement.lang = lang;
  document.documentElement.dir = lang === 'fa' ? 'rtl' : 'ltr';
  for (const node of document.querySelectorAll('[data-i18n]')) {
    node.textContent = translate(lang, node.getAttribute('data-i18n'));
  }
  // Tooltips, accessible names and image texts speak the page's language too.
  for (const [attribute, target] of [['data-i18n-title', 'title'], ['data-i18n-aria-label', 'aria-label'], ['data-i18n-alt', 'alt']]) {
    for (const node of document.querySelectorAll(`[${attribute}]`)) {
      node.setAttribute(target, translate(lang, node.getAttribute(attribute)));
    }
  }
  for (const node of document.querySelectorAll('[data-i18n-number]')) {
    node.textContent = localDigits(lang, node.getAttribute('data-i18n-number'));
  }
}
