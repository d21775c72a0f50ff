// The end-to-end harness: a private X display (Xvfb), WebKitWebDriver, and the real program,
// driven the way a person would (through the page, the window and the native dialogs).
//
//   import { startApp, toolsMissing } from './harness.mjs';
//   const app = await startApp({ binary, env: { XDG_DATA_HOME: dir } });
//   await app.invoke('get_app_version');            // "2.0.3"
//   await app.stop();
//
// WebKitWebDriver starts the program itself with "--automation" and its inspector variable;
// only then does the program accept the driver. Each App owns its Xvfb, driver and program, and
// stop() ends all three. Waits poll with a generous deadline; nothing here asserts on time.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const DEFAULT_TIMEOUT_MS = 60_000;

// Pictures of the window for a person to look at are taken only on request: with
// $ZELVAN_UI_SHOTS set to a folder (a look review). The pictures the project ships are made by
// packaging/make-screenshots.mjs; a test run makes none.
export const reviewShots = process.env.ZELVAN_UI_SHOTS || null;

// The native dialogs' titles (xdotool patterns) follow the page's language, Persian at first.
export const OPEN_FILE_TITLE = '^(Open File|باز کردن فایل)$';
export const SELECT_FOLDER_TITLE = '^(Select Folder|انتخاب پوشه)$';

function which(program) {
  const found = spawnSync('sh', ['-c', 'command -v "$0"', program], { encoding: 'utf8' });
  return found.status === 0 ? found.stdout.trim() : null;
}

const driverPath = which('WebKitWebDriver') ?? 'WebKitWebDriver';

// Why the end-to-end run cannot happen here, or null when it can.
export function toolsMissing() {
  const missing = ['Xvfb', 'WebKitWebDriver', 'xdotool'].filter((p) => !which(p));
  return missing.length ? `missing ${missing.join(', ')}` : null;
}

export function makeTempDir(prefix = 'zelvan-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

export async function waitUntil(test, { timeoutMs = DEFAULT_TIMEOUT_MS, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await test();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(intervalMs);
  }
}

// A private X server; the display number comes back over a pipe once it accepts clients.
async function startXvfb(screen = '1280x1024x24') {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdio[3].on('data', (d) => { text += d; });
  await waitUntil(() => text.includes('\n') || child.exitCode !== null, { what: 'Xvfb' });
  if (child.exitCode !== null) throw new Error(`Xvfb failed: ${stderr}`);
  return { child, display: `:${text.trim()}` };
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) {
    const error = new Error(`WebDriver ${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    error.webdriver = json.value;
    throw error;
  }
  return json.value;
}

function kill(child, signal = 'SIGTERM') {
  if (child && child.exitCode === null && child.signalCode === null) child.kill(signal);
}

export class App {
  constructor() {
    this.logs = '';
  }

  // Starts Xvfb, the driver and the program. `env` is added to the program's environment (the
  // driver passes its own environment on); `path` replaces PATH. `args` follow the program's
  // "--automation"; `cwd` is the directory it starts in. `bridge: false` drives a plain
  // WebKitGTK browser (MiniBrowser) instead of the program: nothing waits for nativeBridge.
  // `screen` sizes the X screen ("390x844x24" with `args` ["--full-screen"] is a phone's view).
  async start({ binary, env = {}, display, bridge = true, screen, args = [], cwd } = {}) {
    this.binary = binary;
    if (display) {
      this.display = display;
    } else {
      this.xvfb = await startXvfb(screen);
      this.display = this.xvfb.display;
    }
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    const driverEnv = {
      ...process.env,
      DISPLAY: this.display,
      GTK_USE_PORTAL: '0',
      NO_AT_BRIDGE: '1',
      ...env,
    };
    delete driverEnv.WAYLAND_DISPLAY;
    // Each program runs on its own: an automated launch replaces an earlier automated one on a
    // shared session bus, so the end-to-end files, which run side by side, never share one. A
    // test that wants a bus gives its own private one.
    if (!('DBUS_SESSION_BUS_ADDRESS' in env)) delete driverEnv.DBUS_SESSION_BUS_ADDRESS;
    // Found on the harness's own PATH: the program's PATH may be changed on purpose.
    this.driver = spawn(driverPath, [`--port=${port}`, '--replace-on-new-session'], {
      env: driverEnv,
      cwd,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.driver.stdout.on('data', (d) => { this.logs += d; });
    this.driver.stderr.on('data', (d) => { this.logs += d; });
    await waitUntil(async () => (await request(this.base, 'GET', '/status')).ready, { what: 'WebKitWebDriver' });
    const session = await request(this.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          timeouts: { script: DEFAULT_TIMEOUT_MS },
          unhandledPromptBehavior: 'ignore',
        },
      },
    });
    this.session = `/session/${session.sessionId}`;
    if (bridge) await this.waitForBridge();
    return this;
  }

  async waitForBridge() {
    await waitUntil(() => this.execute('return document.readyState === "complete" && typeof nativeBridge === "object";'),
      { what: 'the page and nativeBridge' });
  }

  // Ends the session (the program quits on it), then the driver and the display.
  async stop() {
    if (this.session) {
      await request(this.base, 'DELETE', this.session).catch(() => {});
      this.session = null;
    }
    if (this.driver) {
      kill(this.driver);
      await Promise.race([once(this.driver, 'exit'), sleep(5000)]);
      kill(this.driver, 'SIGKILL');
      this.driver = null;
    }
    if (this.xvfb) {
      kill(this.xvfb.child);
      await Promise.race([once(this.xvfb.child, 'exit'), sleep(5000)]);
      this.xvfb = null;
    }
  }

  // Stops the program and starts it again on the same display with the same environment.
  async restart({ env = {}, args = [], cwd } = {}) {
    const xvfb = this.xvfb;
    this.xvfb = null;
    await this.stop();
    this.xvfb = xvfb;
    await this.start({ binary: this.binary, env, display: this.display, args, cwd });
    return this;
  }

  webdriver(method, path, body) {
    return request(this.base, method, `${this.session}${path}`, body);
  }

  execute(script, args = []) {
    return this.webdriver('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, args = []) {
    return this.webdriver('POST', '/execute/async', { script, args });
  }

  // Invokes a command through the page's nativeBridge. Resolves with the result; rejects with an
  // Error whose `bridgeError` is the rejection value the page received.
  async invoke(command, args) {
    const outcome = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const call = arguments[1] === null ? nativeBridge.invoke(arguments[0]) : nativeBridge.invoke(arguments[0], arguments[1]);
       call.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      [command, args === undefined ? null : args]);
    if (outcome.ok) return outcome.value;
    const error = new Error(`${command} rejected: ${JSON.stringify(outcome.error)}`);
    error.bridgeError = outcome.error;
    throw error;
  }

  // Calls another nativeBridge operation (openExternal, showMessage, focusWindow) the same way.
  async bridgeCall(operation, ...args) {
    const outcome = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       nativeBridge[arguments[0]](...arguments[1]).then((value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [operation, args]);
    if (outcome.ok) return outcome.value;
    const error = new Error(`${operation} rejected: ${outcome.error}`);
    error.bridgeError = outcome.error;
    throw error;
  }

  // Starts recording the payloads of an event in the page; events(name) reads them back.
  async recordEvents(...names) {
    await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__e2eEvents = window.__e2eEvents || [];
       Promise.all(arguments[0].map((name) => nativeBridge.listen(name, (e) => window.__e2eEvents.push({ name, payload: e.payload }))))
         .then(() => done(true), (error) => done(String(error)));`,
      [names]);
  }

  events() {
    return this.execute('return window.__e2eEvents || [];');
  }

  // Two animation frames first: the first capture after a DOM change can still show the old frame.
  async settlePaint() {
    await this.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  }

  // The page's own capture, as PNG bytes.
  async pageScreenshot(file) {
    await this.settlePaint();
    const png = Buffer.from(await this.webdriver('GET', '/screenshot'), 'base64');
    if (file) writeFileSync(file, png);
    return png;
  }

  // The X screen as a picture for a look review (reviewShots), under `name` there; nothing
  // without one.
  async reviewShot(name) {
    if (!reviewShots) return null;
    mkdirSync(reviewShots, { recursive: true });
    return this.screenScreenshot(join(reviewShots, name));
  }

  // The whole X screen (window frame and native dialogs included), as a PNG file.
  async screenScreenshot(file) {
    await this.settlePaint().catch(() => {});
    const result = spawnSync('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: this.display } });
    if (result.status !== 0) throw new Error(`import failed: ${result.stderr}`);
    return file;
  }

  xdotool(...args) {
    const result = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${result.stderr}`);
    return result.stdout.trim();
  }

  // Window ids (as text) whose title matches `pattern` (an xdotool regular expression).
  windowsNamed(pattern) {
    const result = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern],
      { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
    return result.status === 0 ? result.stdout.split('\n').filter(Boolean) : [];
  }

  waitForWindow(pattern) {
    return waitUntil(() => this.windowsNamed(pattern)[0], { what: `a window named ${pattern}` });
  }

  // Types into a native window. GTK under Xvfb takes keys only through XTEST, and only after the
  // window has the focus, so focus it and wait for that first.
  typeInto(windowId, text) {
    this.xdotool('windowfocus', '--sync', windowId);
    this.xdotool('type', '--delay', '20', text);
  }

  keyInto(windowId, ...keys) {
    this.xdotool('windowfocus', '--sync', windowId);
    this.xdotool('key', '--delay', '50', ...keys);
  }
}

export async function startApp(options) {
  const app = new App();
  try {
    await app.start(options);
  } catch (error) {
    error.message += `\n--- driver output ---\n${app.logs}`;
    await app.stop();
    throw error;
  }
  return app;
}

export function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// What the tests do on the page, through the app that `getApp()` gives at the time of the call
// (the tests start it in `before`). `waitFor` and `waitText` give up after `timeoutMs`.
export function pageActions(getApp, { timeoutMs = 90_000 } = {}) {
  const look = (id) => getApp().execute(
    `const e = document.getElementById(arguments[0]);
     return { text: e.textContent, hidden: e.hidden, classes: [...e.classList], disabled: !!e.disabled };`, [id]);
  const text = async (id) => (await look(id)).text;
  const click = (id) => getApp().execute('document.getElementById(arguments[0]).click(); return true;', [id]);
  const setLang = (lang) => getApp().execute(
    `const s = document.getElementById('langSelect'); s.value = arguments[0]; s.dispatchEvent(new Event('change')); return true;`, [lang]);
  const waitFor = (what, test) => waitUntil(test, { what, timeoutMs });
  const waitText = (id, expected) => waitFor(`${id} to read "${expected}"`, async () => (await text(id)) === expected);
  return { look, text, click, setLang, waitFor, waitText };
}
