// nativeBridge: the page's only way to native code. Injected by the program before the page's own
// scripts, into its own page only. Every invocation carries the per-run key; answers and events
// come back as JSON text and are parsed here, never run as code.
(() => {
  'use strict';
  // The shell injects this only into its own page; checked again here all the same.
  if (location.protocol !== 'zelvan:' || location.host !== 'app') return;
  if (Object.prototype.hasOwnProperty.call(window, 'nativeBridge')) return;
  const key = __ZELVAN_BRIDGE_KEY__;
  const channel = window.webkit.messageHandlers.zelvan;
  const pending = new Map();
  const handlers = new Map();  // event name -> Set of handler functions
  let nextId = 1;

  const call = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ key, id, cmd: name, args: args === undefined ? {} : args }));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });

  const native = Object.freeze({
    settle(id, ok, text) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      let value;
      try {
        value = JSON.parse(text);
      } catch (error) {
        entry.reject(String(error));
        return;
      }
      if (ok) {
        entry.resolve(value);
        return;
      }
      // A failure is { message, code, subject, system_error, detail }; as text it is its message.
      if (value && typeof value === 'object') {
        Object.defineProperty(value, 'toString', { value: () => String(value.message), enumerable: false });
      }
      entry.reject(value);
    },
    deliver(batch) {
      for (const [event, payload] of JSON.parse(batch)) {
        const set = handlers.get(event);
        if (!set) continue;
        for (const handler of [...set]) {
          try {
            handler({ event, payload });
          } catch (error) {
            console.error(error);
          }
        }
      }
    },
  });
  Object.defineProperty(window, '__zelvanBridge', { value: native });

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    event = String(event);
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    // Each registration is its own entry, so the same function registered twice is removed once
    // per returned function.
    const registration = (message) => handler(message);
    set.add(registration);
    const forget = () => {
      set.delete(registration);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
    };
    try {
      await call('plugin:event|listen', { event });
    } catch (error) {
      forget();
      throw error;
    }
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      forget();
      call('plugin:event|unlisten', { event }).catch(() => {});
    };
  };

  const bridge = Object.freeze({
    invoke: (command, args) => call(String(command), args),
    listen,
    openExternal: (url) => call('plugin:opener|open_url', { url: String(url) }).then(() => undefined),
    showMessage: (message, options) =>
      call('plugin:dialog|message', {
        message: String(message),
        kind: options && options.kind ? String(options.kind) : 'info',
      }).then(() => undefined),
    focusWindow: () => call('plugin:window|set_focus', {}).then(() => undefined),
  });
  Object.defineProperty(window, 'nativeBridge', { value: bridge, enumerable: true });

  // The native dialogs and the desktop notification speak the page's language: the page marks it
  // on the document element (lang="fa" or "en"), which is reported once the page has started and
  // again at every switch.
  let reported = null;
  const reportLanguage = () => {
    const lang = document.documentElement ? document.documentElement.lang : '';
    if (lang === reported) return;
    reported = lang;
    call('plugin:window|language', { lang }).catch(() => {});
  };
  document.addEventListener('DOMContentLoaded', () => {
    reportLanguage();
    new MutationObserver(reportLanguage).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  });
})();
