// Loads the real page (ui/index.html, started the way ui/main.js starts it) into jsdom with a
// scripted stand-in for the program's nativeBridge, so that the page's flows can be driven by
// clicks and events.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { startPage } from '../../ui/page.js';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const html = readFileSync(join(uiDir, 'index.html'), 'utf8');

// The page reports what it recovers from on the console; the tests look at what the user sees.
console.error = () => {};
console.warn = () => {};

/** A stand-in bridge: commands answer from `answers` (a value, or a function of the arguments). */
export function fakeBridge(answers = {}) {
  const calls = [];
  const handlers = new Map();
  const messages = [];
  const bridge = {
    calls,
    messages,
    invoke(command, args) {
      calls.push({ command, args });
      if (!(command in answers)) return Promise.reject(`Command ${command} not found`);
      const answer = answers[command];
      return Promise.resolve().then(() => (typeof answer === 'function' ? answer(args) : answer));
    },
    listen(name, handler) {
      calls.push({ command: `listen:${name}` });
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return Promise.resolve(() => {
        calls.push({ command: `unlisten:${name}` });
        handlers.get(name).delete(handler);
      });
    },
    listening(name) {
      return handlers.has(name) ? handlers.get(name).size : 0;
    },
    emit(name, payload) {
      for (const h of [...(handlers.get(name) || [])]) h({ payload });
    },
    showMessage(text, options) {
      messages.push({ text, options });
      return Promise.resolve();
    },
    openExternal(url) {
      calls.push({ command: 'openExternal', args: url });
      return Promise.resolve();
    },
    focusWindow() {
      return Promise.resolve();
    },
    commands(name) {
      return calls.filter((c) => c.command === name);
    },
  };
  return bridge;
}

export const standardAnswers = () => ({
  get_app_version: '2.0.3',
  pick_source_files: ['/media/usb/rec_part1.ts'],
  pick_output_directory: '/home/u/out',
  start_extraction: null,
  cancel_extraction: null,
  open_path: null,
  start_wifi_share: { running: true, url: 'http://192.168.1.5:8080/?t=abc123', port: 8080 },
  stop_wifi_share: { running: false, url: null, port: null },
  generate_qr: 'data:image/png;base64,iVBORw0KGgo=',
});

/**
 * Opens the page. Options: bridge, storage ('broken' makes local storage throw), stored (a value
 * under "zelvan-lang"), outputDir (a value under "zelvan-output-dir").
 */
export function openPage({ bridge = fakeBridge(standardAnswers()), stored = null, storage = 'ok', outputDir = null } = {}) {
  const dom = new JSDOM(html, { url: 'http://app.local/index.html', runScripts: 'outside-only', pretendToBeVisual: true });
  const { window } = dom;
  if (stored !== null) window.localStorage.setItem('zelvan-lang', stored);
  if (outputDir !== null) window.localStorage.setItem('zelvan-output-dir', outputDir);
  if (storage === 'broken') {
    Object.defineProperty(window, 'localStorage', { get() { throw new window.DOMException('denied', 'SecurityError'); } });
  }
  // jsdom lays nothing out and has no scrolling; the page's requests to scroll are kept instead.
  const scrolls = [];
  window.Element.prototype.scrollIntoView = function scrollIntoView(options) {
    scrolls.push({ id: this.id, options });
  };
  window.matchMedia = (query) => ({ matches: query === '(prefers-reduced-motion: reduce)' && page.reducedMotion === true });
  window.nativeBridge = bridge;
  startPage(window);

  const page = {
    scrolls,
    reducedMotion: false,
    window,
    document: window.document,
    bridge,
    $: (id) => window.document.getElementById(id),
    text: (id) => window.document.getElementById(id).textContent,
    visible: (id) => !window.document.getElementById(id).hidden,
    click: (id) => window.document.getElementById(id).click(),
    /** Lets every pending promise and zero-delay timer run. */
    async settle() {
      for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
    },
    setLang(l) {
      const select = window.document.getElementById('langSelect');
      select.value = l;
      select.dispatchEvent(new window.Event('change'));
    },
    event(payload) {
      bridge.emit('extraction-event', payload);
    },
    close() {
      window.close();
    },
  };
  return page;
}

/** Chooses one recording and the folder, then starts; resolves when the start was invoked. */
export async function startRun(page) {
  page.click('chooseFileBtn');
  await page.settle();
  page.click('chooseDirBtn');
  await page.settle();
  page.click('startBtn');
  await page.settle();
}

export function finishedEvent(overrides = {}) {
  return {
    type: 'finished', files: [], total_bytes_read: 4096, elapsed_ms: 2000, total_packets: 1,
    matched_pid_packets: 1, magics_found: 0, rejected_headers: 0, resync_count: 0,
    false_positive_magics: 0, skipped_repeats: 0, promotions: 0, cc_discontinuities: 0,
    duplicate_packets_skipped: 0, damaged_names: 0, end_state: 'clean', ...overrides,
  };
}
