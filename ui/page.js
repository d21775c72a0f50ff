// The page: the language, the menus, the version, and the two screens over nativeBridge.
//
// Every text that can come from broadcast data or the file system (file names, paths, error
// texts) is written with textContent, never as HTML.
import { bridgeClient } from './bridge.js';
import { errorLine } from './captions.js';
import { elements, setText, show } from './dom.js';
import { extractorScreen } from './extractor_screen.js';
import { toFailure } from './failures.js';
import { applyLanguage, storedLanguage, storeLanguage } from './language.js';
import { menus } from './menus.js';
import { shareScreen } from './share_screen.js';

const FALLBACK_LOGO = 'brand-logo-reference.jpg';

async function showVersion(bridge, el) {
  try {
    const version = await bridge.invoke('get_app_version', {});
    if (version === null || version === undefined || String(version) === '') return;
    setText(el.appVersionValue, String(version));
    show(el.appVersionRow, true);
    setText(el.appVersionBadge, `v${version}`);
  } catch (e) {
    console.warn('version unavailable:', e);
  }
}

// The logo is drawn at most 196 px wide: up to a scale of two the view takes the 392 px copy
// (0.6 MB of decoded pixels instead of the full image's 4.7 MB), above that the 1080 px image
// (index.html). Whichever fails, the reference picture is shown.
function keepLogo(img) {
  const useFallback = () => {
    if (img.src.endsWith(FALLBACK_LOGO)) return;
    img.removeAttribute('srcset');
    img.src = FALLBACK_LOGO;
  };
  img.addEventListener('error', useFallback);
  // The logo may have failed before this script ran.
  if (img.complete && img.naturalWidth === 0 && img.getAttribute('src')) useFallback();
}

export function startPage(window) {
  const document = window.document;
  const bridge = bridgeClient(window.nativeBridge);
  const el = elements(document, ['langSelect', 'appVersionRow', 'appVersionValue', 'appVersionBadge', 'brandLogo']);
  // The version is asked for first: the program answers while the screens are built.
  showVersion(bridge, el);
  const state = { lang: storedLanguage(window) };

  // A failed action: the results card's caption and a dialog say what went wrong.
  function showError(err) {
    const failure = toFailure(err);
    console.error(failure.message);
    extractor.showError(failure);
    bridge.showError(errorLine(state.lang, failure));
  }

  // The action as an event handler: anything it throws or rejects with is shown.
  const guard = (action) => (...args) => {
    Promise.resolve().then(() => action(...args)).catch(showError);
  };

  const menuBar = menus(document);
  const share = shareScreen({ window, bridge, guard, lang: state.lang });
  const extractor = extractorScreen({
    window,
    bridge,
    guard,
    lang: state.lang,
    onShare: (dir) => {
      menuBar.close();
      share.open(dir);
    },
  });

  function setLang(lang) {
    state.lang = lang;
    storeLanguage(window, lang);
    applyLanguage(document, lang);
    el.langSelect.value = lang;
    extractor.setLang(lang);
    share.setLang(lang);
  }

  el.langSelect.addEventListener('change', () => setLang(el.langSelect.value === 'en' ? 'en' : 'fa'));
  keepLogo(el.brandLogo);
  setLang(state.lang);
}
