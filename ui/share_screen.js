// The Wi-Fi share screen, shown in place of the extractor screen: it starts the program's share
// server on the output folder and shows its address as text and as a QR image. Its state is one
// object, drawn whole by render() after every change.
import { elements, setText, show } from './dom.js';
import { failureText, toFailure } from './failures.js';
import { translate } from './texts.js';

// The share answered without an address: no text of the program's to show, so a fixed one,
// worded in the page's language as the server's failure to start.
export const WIFI_FALLBACK_ERROR = 'Error: Server did not start';
const FALLBACK_FAILURE = { message: WIFI_FALLBACK_ERROR, code: 'share_server' };
const COPY_TINT_MS = 700;

/** The address of a share answer that reports a running server, else null. */
export function runningShareUrl(answer) {
  if (answer && answer.running === true && typeof answer.url === 'string' && answer.url !== '') return answer.url;
  return null;
}

/**
 * Whether a running share can be reached from a phone: the program found an address on the
 * local network. Without one it shares on the loopback address, which only this computer reaches.
 */
export function reachableFromPhones(answer, url) {
  if (answer && answer.lanAddressFound === false) return false;
  return !/^http:\/\/(127\.|\[::1\]|localhost[:/])/.test(url);
}

/** Wires the screen. bridge: bridge.js's client; guard(action): the action as a handler whose failures the page shows. */
export function shareScreen({ window, bridge, guard, lang = 'fa' }) {
  const document = window.document;
  const el = elements(document, [
    'extractorScreen', 'wifiScreen', 'backToExtractorBtn', 'wifiStarting', 'wifiRunning', 'wifiError', 'qrImage',
    'wifiUrlBox', 'wifiUrl', 'openBrowserBtn', 'stopWifiBtn', 'wifiErrorMsg', 'retryWifiBtn',
  ]);
  const content = document.querySelector('.content');

  const state = {
    shown: false,
    dir: null,
    pane: 'starting', // 'starting', 'running' or 'error'
    // The error pane's text is the page's own "no network" text (in the page's language).
    noNetwork: false,
    busy: false, // a start is under way: one at a time
    url: null,
    error: toFailure(''), // why the last start failed (failures.js)
    qr: null, // { url, src }: the image for that address
    copied: null, // while the address box is tinted after a copy: that copy's token
    lang,
  };
  let drawnShown = null;

  function render() {
    if (state.shown !== drawnShown) {
      const first = drawnShown === null;
      drawnShown = state.shown;
      el.extractorScreen.classList.toggle('is-active', !state.shown);
      el.wifiScreen.classList.toggle('is-active', state.shown);
      content.scrollTop = 0;
      // The focus goes with the screen: to its back button, and back to the share button.
      const target = state.shown ? el.backToExtractorBtn : document.getElementById('shareWifiBtn');
      if (target && !target.hidden && !first) target.focus();
    }
    show(el.wifiStarting, state.pane === 'starting');
    show(el.wifiRunning, state.pane === 'running');
    show(el.wifiError, state.pane === 'error');
    for (const button of [el.openBrowserBtn, el.stopWifiBtn, el.retryWifiBtn]) button.disabled = state.busy;
    setText(el.wifiUrl, state.url || '');
    setText(el.wifiErrorMsg, state.noNetwork ? translate(state.lang, 'wifiNoNetwork') : failureText(state.lang, state.error));
    el.wifiUrlBox.setAttribute('aria-label', `${translate(state.lang, 'copyUrl')} ${state.url || ''}`.trim());
    el.wifiError.classList.toggle('no-network', state.noNetwork);
    // An image of another address (a late answer to an earlier start) is not shown.
    const qr = state.qr && state.qr.url === state.url ? state.qr.src : null;
    if (qr === null) el.qrImage.removeAttribute('src');
    else if (el.qrImage.getAttribute('src') !== qr) el.qrImage.src = qr;
    el.wifiUrlBox.classList.toggle('copied', state.copied !== null);
  }

  function update(change) {
    Object.assign(state, change);
    render();
  }

  async function start() {
    if (state.busy) return;
    update({ busy: true, pane: 'starting', noNetwork: false });
    try {
      const answer = await bridge.invoke('start_wifi_share', { outputDir: state.dir, language: state.lang });
      const url = runningShareUrl(answer);
      if (url === null) {
        update({ pane: 'error', error: toFailure(FALLBACK_FAILURE) });
      } else if (!reachableFromPhones(answer, url)) {
        // A QR code of this computer's own address would look as if sharing worked; the share
        // is stopped and the screen says why phones cannot reach it.
        await bridge.invoke('stop_wifi_share', {}).catch((e) => console.warn('stopping the share failed:', e));
        update({ pane: 'error', noNetwork: true, url: null });
      } else {
        update({ pane: 'running', url });
        bridge.invoke('generate_qr', { url })
          .then((src) => update({ qr: { url, src: String(src) } }))
          .catch((e) => console.warn('QR image failed:', e));
      }
    } catch (err) {
      update({ pane: 'error', error: toFailure(err) });
    } finally {
      update({ busy: false });
    }
  }

  async function stop() {
    try {
      await bridge.invoke('stop_wifi_share', {});
    } catch (e) {
      console.warn('stopping the share failed:', e);
    }
    update({ shown: false, url: null });
  }

  async function copyUrl() {
    // The page's origin is a secure one, where the web view always offers the asynchronous clipboard.
    await window.navigator.clipboard.writeText(state.url);
    const token = {};
    update({ copied: token });
    window.setTimeout(() => {
      if (state.copied === token) update({ copied: null });
    }, COPY_TINT_MS);
  }

  el.backToExtractorBtn.addEventListener('click', () => update({ shown: false }));
  // Escape leaves the screen as the back button does (the share keeps running), unless a menu
  // takes it first.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !state.shown || e.defaultPrevented) return;
    update({ shown: false });
  });
  el.retryWifiBtn.addEventListener('click', () => start());
  el.stopWifiBtn.addEventListener('click', () => stop());
  el.openBrowserBtn.addEventListener('click', guard(() => bridge.openExternal(state.url)));
  el.wifiUrlBox.addEventListener('click', guard(copyUrl));
  el.wifiUrlBox.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar') {
      e.preventDefault();
      guard(copyUrl)();
    }
  });
  render();

  return {
    /** The page's language changed. */
    setLang(newLang) {
      update({ lang: newLang });
    },
    /** Shows the screen and shares `dir` (a start already under way goes on). */
    open(dir) {
      update({ shown: true, dir });
      start();
    },
  };
}
