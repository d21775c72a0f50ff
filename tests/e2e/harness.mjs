// The end-to-end harness: a private X display (Xvfb), WebKitWebDriver, and the real program,
// driven the way a person would (through the page, the window and the native dialogs).
//
//   import { startApp, toolsMissing } from './harness.mjs';
//   const app = await startApp({ binary, env: { XDG_DATA_HOME: dir } });
//   await app.invoke('get_app_version');            // "2.0.3"
//   await app.stop();
//
// WebKitWebDriver starts the program itself with "--automation" and its inspector variable;
// only then does the program accept the driver. Each App owns its Xvfb, its session bus
// (dbus-daemon), its home and XDG folders (unless the test gives its own), its driver and the
// program; stop() ends them all. Every request to the driver has a deadline; a session request
// that goes unanswered is tried once more with a fresh driver. Waits poll a condition with a
// generous deadline; nothing here asserts on time.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import {
  appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const DEFAULT_TIMEOUT_MS = 60_000;
// A request's own deadline: longer than the scripts' (DEFAULT_TIMEOUT_MS), so that a script that
// runs out of time reports itself first.
const REQUEST_TIMEOUT_MS = DEFAULT_TIMEOUT_MS + 30_000;
// The session request starts the program and waits for its inspector. A start takes a second or
// two, ten on two busy processors; past this the try is given up.
const SESSION_TIMEOUT_MS = 45_000;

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

async function request(base, method, path, body, { timeoutMs = REQUEST_TIMEOUT_MS } = {}) {
  let response;
  let json;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    json = await response.json();
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    const late = new Error(`WebDriver ${method} ${path}: no answer within ${timeoutMs / 1000} s`);
    late.timedOut = true;
    throw late;
  }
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

// Sends `signal` to each pid (a negative one: to that process group); the gone are passed over.
function signalAll(pids, name) {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch (_) {
      // already gone
    }
  }
}

// The living processes of the driver's session `id` (node starts the driver as the leader of a
// session of its own; the program and WebKit's processes stay in it, also once they outlive
// their parent), as "pid stat command" lines. The dead are left out: where nothing reaps
// orphans, they stay as zombies.
function sessionProcesses(id) {
  const listed = spawnSync('ps', ['-o', 'pid=,stat=,args=', '--sid', String(id)], { encoding: 'utf8' });
  return listed.stdout.split('\n').map((l) => l.trim()).filter((l) => l && !/^\d+\s+Z/.test(l));
}

// A private session bus listening in `dir`: the program registers there as on a desktop, and
// meets no other window. It starts no services of its own.
export async function startBus(dir) {
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<busconfig><type>session</type><listen>unix:tmpdir=${dir}</listen>
    <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
    </busconfig>`);
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const address = await waitUntil(() => (out.includes('\n') && out.split('\n')[0]) || child.exitCode !== null,
    { what: 'the session bus' });
  if (child.exitCode !== null) throw new Error('dbus-daemon did not start');
  return { child, address };
}

export class App {
  constructor() {
    this.logs = '';
  }

  // Starts Xvfb, the session bus, the driver and the program. `env` is added to the program's
  // environment (the driver passes its own environment on); `path` replaces PATH. Without HOME in
  // `env` the program gets a home folder of its own; the XDG folders follow HOME unless given,
  // and XDG_RUNTIME_DIR is always the App's own. Without DBUS_SESSION_BUS_ADDRESS in `env` it
  // gets a bus of its own. `args` follow the program's "--automation"; `cwd` is the directory
  // it starts in. `bridge: false` drives a plain WebKitGTK browser (MiniBrowser) instead of the
  // program: nothing waits for nativeBridge. `screen` sizes the X screen ("390x844x24" with
  // `args` ["--full-screen"] is a phone's view).
  async start({ binary, env = {}, display, bridge = true, screen, args = [], cwd } = {}) {
    this.binary = binary;
    if (display) {
      this.display = display;
    } else {
      this.xvfb = await startXvfb(screen);
      this.display = this.xvfb.display;
    }
    if (!this.own) {
      this.own = mkdtempSync(join(tmpdir(), 'zelvan-e2e-app-'));
      for (const sub of ['home', 'runtime']) mkdirSync(join(this.own, sub), { mode: 0o700 });
    }
    const home = env.HOME ?? join(this.own, 'home');
    const driverEnv = {
      ...process.env,
      DISPLAY: this.display,
      GTK_USE_PORTAL: '0',
      NO_AT_BRIDGE: '1',
      HOME: home,
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_STATE_HOME: join(home, '.local', 'state'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: join(this.own, 'runtime'),
      ...env,
    };
    delete driverEnv.WAYLAND_DISPLAY;
    // Each program runs on a bus of its own: the end-to-end files run side by side, and an
    // automated launch replaces an earlier automated one on a shared bus.
    if (!('DBUS_SESSION_BUS_ADDRESS' in env)) {
      if (!this.bus) this.bus = await startBus(this.own);
      driverEnv.DBUS_SESSION_BUS_ADDRESS = this.bus.address;
    }
    const capabilities = {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        timeouts: { script: DEFAULT_TIMEOUT_MS },
        unhandledPromptBehavior: 'ignore',
      },
    };
    // WebKitWebDriver answers a session request only once the program's inspector has taken the
    // session; if the program ends or never listens, the request waits forever. So it has a
    // deadline, and one more try with a fresh driver and program.
    for (let attempt = 1; ; attempt += 1) {
      await this.startDriver(driverEnv, cwd);
      try {
        const session = await request(this.base, 'POST', '/session', { capabilities }, { timeoutMs: SESSION_TIMEOUT_MS });
        this.session = `/session/${session.sessionId}`;
        break;
      } catch (error) {
        if (!error.timedOut) throw error;
        const seen = this.startReport();
        await this.endDriver();
        if (attempt === 2) {
          throw new Error(`WebDriver started no session with ${binary} in two tries of ${SESSION_TIMEOUT_MS / 1000} s each; `
            + `at the second: ${seen}`);
        }
        const notice = `${binary}: no WebDriver session after ${SESSION_TIMEOUT_MS / 1000} s (${seen}); trying once more`;
        this.logs += `\n--- ${notice} ---\n`;
        console.log(`# ${notice}`);
        // ctest shows a passing test's output to nobody: ./dev test prints this file at its end.
        if (process.env.ZELVAN_E2E_ARTIFACTS) {
          mkdirSync(process.env.ZELVAN_E2E_ARTIFACTS, { recursive: true });
          appendFileSync(join(process.env.ZELVAN_E2E_ARTIFACTS, 'session-retries.log'),
            `${new Date().toISOString()} ${process.argv[1] ?? ''}: ${notice}\n`);
        }
      }
    }
    if (bridge) await this.waitForBridge();
    return this;
  }

  // A driver of its own on a free port, leading a process group of its own (the program it
  // starts joins it), so that endDriver() ends them all.
  async startDriver(driverEnv, cwd) {
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    // Found on the harness's own PATH: the program's PATH may be changed on purpose.
    this.driver = spawn(driverPath, [`--port=${port}`], {
      env: driverEnv,
      cwd,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.driver.stdout.on('data', (d) => { this.logs += d; });
    this.driver.stderr.on('data', (d) => { this.logs += d; });
    const driver = this.driver;
    await waitUntil(async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended (${driver.exitCode})`);
      return (await request(this.base, 'GET', '/status', undefined, { timeoutMs: 5_000 })).ready;
    }, { what: 'WebKitWebDriver' });
  }

  // What a session request that got no answer left behind: the program's processes, and whether
  // its inspector listens.
  startReport() {
    const processes = this.driver ? sessionProcesses(this.driver.pid) : [];
    const program = processes.find((line) => line.includes(this.binary));
    if (!program) return `the program is not running (processes: ${processes.join(' | ') || 'none'})`;
    const pid = program.split(/\s+/)[0];
    let inspector = null;
    try {
      inspector = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
        .find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
    } catch (_) {
      // gone meanwhile
    }
    const port = inspector?.split(':')[1];
    const listening = port && spawnSync('ss', ['-Hltn', `sport = :${port}`], { encoding: 'utf8' }).stdout.trim();
    // Where the program waits, when gdb is there: the report keeps the main thread's frames,
    // the driver output (this.logs) every thread's.
    const traced = spawnSync('gdb', ['-p', pid, '-batch', '-ex', 'thread apply all bt 25'],
      { encoding: 'utf8', timeout: 30_000 });
    let where = '';
    if (traced.status === 0 && traced.stdout) {
      this.logs += `\n--- where the program waits ---\n${traced.stdout}`;
      const main = traced.stdout.split(/\nThread /).find((t) => /^\d+ \(Thread [^)]*\) \(LWP \d+\) "zelvan-extracto/.test(t) || t.includes(`(LWP ${pid})`));
      where = main ? `; main thread: ${main.split('\n').filter((l) => /^#\d/.test(l)).slice(0, 12).map((l) => l.replace(/^#(\d+)\s+(0x[0-9a-f]+ in )?/, '#$1 ').replace(/ \(.*?\) (at|from) /, ' $1 ')).join(' | ')}` : '';
    }
    if (this.xvfb) {
      const server = spawnSync('gdb', ['-p', String(this.xvfb.child.pid), '-batch', '-ex', 'bt 12'], { encoding: 'utf8', timeout: 30_000 });
      if (server.status === 0) {
        const frames = server.stdout.split('\n').filter((l) => /^#\d/.test(l));
        this.logs += `\n--- Xvfb ---\n${frames.join('\n')}\n`;
        where += `; Xvfb: ${frames.slice(0, 6).map((l) => l.replace(/^#(\d+)\s+(0x[0-9a-f]+ in )?/, '#$1 ').replace(/ \(.*?\) (at|from) /, ' $1 ')).join(' | ')}`;
      }
    }
    return `the program runs (${program}); its inspector ${inspector ?? '(unknown)'} `
      + `${listening ? 'listens' : 'does not listen'}; processes: ${processes.length}${where}`;
  }

  // Ends the driver's group (driver, program and what the program started in it), and waits
  // until all of it is gone, so that nothing of one program is left when the next starts. After
  // a session's end the program quits by itself and WebKit's processes write what they keep
  // (local storage among it): they get some time for that before the signal.
  async endDriver({ letEnd = false } = {}) {
    const driver = this.driver;
    this.driver = null;
    if (!driver) return;
    const left = () => sessionProcesses(driver.pid).filter((line) => line.split(/\s+/)[0] !== String(driver.pid));
    if (letEnd) await waitUntil(() => left().length === 0, { timeoutMs: 10_000, intervalMs: 50, what: 'the program to quit' }).catch(() => {});
    // The driver's group, and whatever of the session left it (WebKit's processes, orphaned).
    const pids = () => [-driver.pid, ...left().map((line) => Number(line.split(/\s+/)[0]))];
    signalAll(pids(), 'SIGTERM');
    const gone = () => sessionProcesses(driver.pid).length === 0;
    await waitUntil(gone, { timeoutMs: 5_000, intervalMs: 50, what: 'the driver and the program to end' }).catch(() => {
      signalAll(pids(), 'SIGKILL');
    });
    await waitUntil(gone, { timeoutMs: 5_000, intervalMs: 50, what: 'the driver and the program to end' }).catch(() => {});
  }

  async waitForBridge() {
    await waitUntil(() => this.execute('return document.readyState === "complete" && typeof nativeBridge === "object";'),
      { what: 'the page and nativeBridge' });
  }

  // Ends the session (the program quits on it), then the driver's group, the bus and the display.
  async stop() {
    await this.stopProgram();
    if (this.bus) {
      kill(this.bus.child);
      this.bus = null;
    }
    if (this.xvfb) await this.endXvfb();
    if (this.own) {
      rmSync(this.own, { recursive: true, force: true });
      this.own = null;
    }
  }

  async stopProgram() {
    // The program quits as its session ends (WebKitWebDriver may answer "no such window" then).
    const ending = Boolean(this.session);
    if (this.session) {
      await request(this.base, 'DELETE', this.session, undefined, { timeoutMs: 10_000 }).catch(() => {});
      this.session = null;
    }
    await this.endDriver({ letEnd: ending });
  }

  // Stops the program and starts it again, on the same bus and home, with the environment
  // given, on a fresh X display. On the old one a restarted program now and then (2 of 4
  // accessibility runs beside shell on two cores) never got past its X connection: gtk_init
  // waiting in xcb_connect for the server's answer, Xvfb idle in WaitForSomething, so the
  // session request went unanswered.
  async restart({ env = {}, args = [], cwd } = {}) {
    await this.stopProgram();
    let display = this.display;
    if (this.xvfb) {
      await this.endXvfb();
      display = undefined;
    }
    await this.start({ binary: this.binary, env, display, args, cwd });
    return this;
  }

  async endXvfb() {
    const { child } = this.xvfb;
    this.xvfb = null;
    kill(child);
    await Promise.race([once(child, 'exit'), sleep(5000)]);
    kill(child, 'SIGKILL');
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

  // The X window of the program's main window (or of another program's, by its class).
  mainWindow(windowClass = 'media.zelvan.Extractor') {
    return this.xdotool('search', '--onlyvisible', '--class', windowClass).split('\n')[0];
  }

  // The window as the user sees it, without scrolling anything first, as a PNG file: the X
  // screen cut to the window, which sits at the top left corner without a window manager (the
  // driver's own capture can wait forever for a frame under Xvfb).
  async windowShot(file, ...convertArgs) {
    await this.screenScreenshot(file);
    const [width, height] = await this.execute('return [window.outerWidth, window.outerHeight];');
    spawnSync('convert', [file, '-crop', `${width}x${height}+0+0`, '+repage', ...convertArgs, file]);
    return file;
  }

  async setWidth(width, height = 860) {
    await this.webdriver('POST', '/window/rect', { width, height });
    await this.settlePaint();
  }

  // Picks `path` in the open native chooser titled `title` (an xdotool pattern) the way a person
  // types it: Ctrl+L opens the location field, the path follows, Return confirms. The field
  // completes names from a folder it reads in the background, and a Return that comes before
  // that ends can go to the completion instead of the dialog: so Return again, once the last
  // one has shown no effect for a while, until the dialog is gone. (A name that begins another
  // one in its folder gets a list of both to pick from, and Return may pick the other: tests
  // give names that begin no other.)
  async chooseInDialog(title, path) {
    const win = await this.waitForWindow(title);
    this.keyInto(win, 'ctrl+l');
    this.typeInto(win, path);
    const closed = () => this.windowsNamed(title).length === 0;
    await waitUntil(async () => {
      if (closed()) return true;
      this.keyInto(win, 'Return');
      return waitUntil(closed, { timeoutMs: 1_500, intervalMs: 50 }).catch(() => false);
    }, { what: `the dialog ${title} to take ${path} and close`, intervalMs: 0 });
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

// The window's recordings, in `recDir`: what `makeRecording --ui` writes, and from it
//   cut.ts      the first part cut in the middle of its 70 000-byte file (an incomplete file);
//   gone_1.ts   a recording without records;
//   long_1.ts + long_2.ts  many small files, then 20 GB of nothing (sparse) that take a while to
//               read: a run to see and to stop.
// Returns rec(name), the path of one of them. Throws with the tool's errors when it fails.
export function makeUiRecordings(makeRecording, recDir) {
  const made = spawnSync(makeRecording, ['--ui', recDir], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`${makeRecording} failed (${made.status}): ${made.stderr}`);
  const rec = (name) => join(recDir, name);
  const part1 = readFileSync(rec('broadcast_part1.ts'));
  writeFileSync(rec('cut.ts'), part1.subarray(0, Math.floor(part1.length / 188 / 2) * 188));
  copyFileSync(rec('no_records.ts'), rec('gone_1.ts'));
  copyFileSync(rec('many_files.ts'), rec('long_1.ts'));
  writeFileSync(rec('long_2.ts'), '');
  truncateSync(rec('long_2.ts'), 20 * 1024 ** 3);
  return rec;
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
  // Whether the run has ended (the results card no longer running).
  const ended = async () => !(await look('resultsCard')).classes.includes('running');
  // A recording through the file dialog, a folder through the folder dialog (absolute paths).
  const chooseRecording = async (path) => {
    await click('chooseFileBtn');
    await getApp().chooseInDialog(OPEN_FILE_TITLE, path);
  };
  const chooseFolder = async (path) => {
    await click('chooseDirBtn');
    await getApp().chooseInDialog(SELECT_FOLDER_TITLE, path);
  };
  // The selection replaced without the dialogs, through the bridge's own delivery of
  // "recordings-added" (`refused` as the program sends it).
  const select = async (paths, refused = []) => {
    if (!(await look('clearFilesBtn')).hidden) await click('clearFilesBtn');
    await getApp().execute(
      'window.__zelvanBridge.deliver(JSON.stringify([["recordings-added", { paths: arguments[0], refused: arguments[1] }]])); return true;',
      [paths, refused]);
    await waitFor('the selection', async () => !(await look('clearFilesBtn')).hidden);
  };
  // Cancel, clicked only if the run still runs, in one turn of the page: a run that ends between
  // a look and a click would otherwise make the click start a new one (with nothing new to read).
  // Whether it was clicked.
  const cancelIfRunning = () => getApp().execute(
    `if (!document.getElementById('resultsCard').classList.contains('running')) return false;
     document.getElementById('startBtn').click();
     return true;`);
  return { look, text, click, setLang, waitFor, waitText, ended, chooseRecording, chooseFolder, select, cancelIfRunning };
}
