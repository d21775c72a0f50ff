// The share's listing page as a phone meets it: a plain WebKitGTK browser (MiniBrowser) 390 px
// wide opens the address that zelvan-share prints, in Persian and in English. Names must be whole
// (wrapped, never cut), sizes must read left to right inside the right-to-left page, every control
// must be a 44 px tap target, and the language switch must be remembered by the browser.
//
// The file runs itself again inside a private network namespace with only loopback, so that the
// share listens on 127.0.0.1 and nothing leaves the machine.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, removeDir, startApp, toolsMissing, waitUntil } from './harness.mjs';

const share = process.env.ZELVAN_SHARE;
const browser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const artifacts = process.env.ZELVAN_E2E_ARTIFACTS ?? makeTempDir('zelvan-e2e-artifacts-');

function netnsMissing() {
  if (process.env.ZELVAN_PHONE_IN_NETNS) return null;
  const probe = spawnSync('unshare', ['-rn', 'true']);
  return probe.status === 0 ? null : 'no private network namespace (unshare -rn)';
}
const skip = !share ? 'ZELVAN_SHARE not set'
  : spawnSync('test', ['-x', browser]).status !== 0 ? `${browser} is missing`
    : toolsMissing() ?? netnsMissing();
if (skip) console.log(`# phone listing tests skipped: ${skip}`);

if (!skip && !process.env.ZELVAN_PHONE_IN_NETNS) {
  const self = fileURLToPath(import.meta.url);
  const inner = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, self],
    { stdio: 'inherit', env: { ...process.env, ZELVAN_PHONE_IN_NETNS: '1' } });
  process.exit(inner.status ?? 1);
}

const POSTERS = Array.from({ length: 12 }, (_, i) => `poster-of-the-week-${String(i + 1).padStart(2, '0')}.jpg`);
const LONG_NAME = 'an-unbroken-name-far-wider-than-any-phone-screen-0123456789abcdefghijklmnopqrstuvwxyz.mp4';
const PERSIAN_NAME = 'برنامه‌ی آموزشی هفته.mp4';
// A 1x1 PNG, to be opened in place.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

describe('the listing page on a phone', { skip: skip || false }, () => {
  let app;
  let dir;
  let server;
  let url;

  before(async () => {
    dir = makeTempDir();
    mkdirSync(artifacts, { recursive: true });
    const root = join(dir, 'share');
    mkdirSync(join(root, 'images'), { recursive: true });
    mkdirSync(join(root, 'video'), { recursive: true });
    for (const poster of POSTERS) writeFileSync(join(root, 'images', poster), Buffer.alloc(2_100_000));
    writeFileSync(join(root, 'video', LONG_NAME), Buffer.alloc(1536));
    writeFileSync(join(root, 'video', PERSIAN_NAME), Buffer.alloc(5_000_000));
    writeFileSync(join(root, 'pixel.png'), PIXEL);
    writeFileSync(join(root, 'zelvan-extraction-report.json'),
      JSON.stringify({ files: [{ name: `video/${PERSIAN_NAME}`, truncated: true }] }));

    server = spawn(share, [root], { stdio: ['ignore', 'pipe', 'inherit'] });
    let printed = '';
    server.stdout.on('data', (d) => { printed += d; });
    url = await waitUntil(() => printed.includes('\n') && printed.split('\n')[0], { what: 'the share address' });
    assert.match(url, /^http:\/\/127\.0\.0\.1:808\d\/\?t=[0-9a-f]{6}$/);

    // The browser's toolbar keeps its window at least 447 px wide, so the phone's 390 CSS px come
    // from a 468 px window at its first zoom step (x 1.2).
    app = await startApp({ binary: browser, bridge: false });
    await app.webdriver('POST', '/window/rect', { width: 468, height: 1013 });
    await open(url);
    const window = app.xdotool('search', '--onlyvisible', '--class', 'MiniBrowser').split('\n')[0];
    app.keyInto(window, 'ctrl+plus');
    await waitUntil(async () => (await app.execute('return window.innerWidth;')) <= 400, { what: 'the zoomed view' });
  });

  after(async () => {
    await app?.stop();
    server?.kill();
    if (dir) removeDir(dir);
  });

  async function open(address) {
    await app.webdriver('POST', '/url', { url: address });
    await waitUntil(() => app.execute('return document.readyState === "complete";'), { what: address });
  }

  // What the phone shows, measured in the page.
  function measure() {
    return app.execute(`
      const names = [...document.querySelectorAll('.file-name')];
      const sizes = [...document.querySelectorAll('.file-size')];
      const targets = [...document.querySelectorAll('a, button, input')].filter((e) => e.offsetParent !== null);
      // Where the first and the last character of a size are drawn.
      const order = sizes.map((s) => {
        const text = s.firstChild, range = document.createRange();
        range.setStart(text, 0); range.setEnd(text, 1);
        const first = range.getBoundingClientRect().left;
        range.setStart(text, text.length - 1); range.setEnd(text, text.length);
        return { text: s.textContent, readsLeftToRight: first < range.getBoundingClientRect().left };
      });
      return {
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        viewport: window.innerWidth,
        pageOverflows: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        wide: [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5 || e.getBoundingClientRect().left < -0.5).map((e) => e.outerHTML.slice(0, 60)).slice(0, 5),
        names: names.map((n) => ({ text: n.textContent, cut: n.scrollWidth > n.clientWidth + 1, // 1 px: widths are rounded at the zoom
                                   ellipsis: getComputedStyle(n).textOverflow === 'ellipsis',
                                   inside: n.getBoundingClientRect().left >= 0 && n.getBoundingClientRect().right <= document.documentElement.clientWidth })),
        order,
        smallTargets: targets.filter((e) => { const r = e.getBoundingClientRect(); return r.height < 43.9 || r.width < 43.9; }) // the zoom rounds a little
          .map((e) => e.getBoundingClientRect().width.toFixed(1) + 'x' + e.getBoundingClientRect().height.toFixed(1) + ' ' + e.outerHTML.slice(0, 50)),
        incomplete: [...document.querySelectorAll('.incomplete-tag')].map((t) => t.closest('li').querySelector('.file-name').textContent),
        report: document.querySelector('section.report .file-name')?.textContent ?? null,
        switchText: document.querySelector('.lang-switch').textContent,
      };`);
  }

  function expectPhoneLayout(shown) {
    assert.ok(shown.viewport <= 400, `the view is phone-wide (${shown.viewport} px)`);
    assert.equal(shown.pageOverflows, false, `nothing makes the page scroll sideways: ${JSON.stringify(shown.wide)}`);
    const texts = shown.names.map((n) => n.text);
    for (const name of [...POSTERS, LONG_NAME, PERSIAN_NAME]) assert.ok(texts.includes(name), `${name} is shown whole`);
    for (const name of shown.names) {
      assert.ok(!name.cut && !name.ellipsis && name.inside, `${name.text} is not cut off: ${JSON.stringify(name)}`);
    }
    assert.ok(shown.order.length > 0);
    for (const size of shown.order) assert.ok(size.readsLeftToRight, `"${size.text}" reads left to right`);
    assert.deepEqual(shown.smallTargets, [], 'every control is at least 44 px');
    assert.deepEqual(shown.incomplete, [PERSIAN_NAME]);
    assert.equal(shown.report, 'zelvan-extraction-report.json');
  }

  test('Persian: names whole, sizes left to right, report apart, incomplete marked', async () => {
    await open(url);
    const shown = await measure();
    assert.equal(shown.lang, 'fa');
    assert.equal(shown.dir, 'rtl');
    assert.equal(shown.switchText, 'English');
    expectPhoneLayout(shown);
    await app.reviewShot('phone-listing-fa.png');
    await app.execute('document.querySelector(\'.folder-name a[href^="/video/"]\').scrollIntoView();');
    await app.reviewShot('phone-listing-fa-video.png');
  });

  test('English through the switch, remembered by the browser at the plain address', async () => {
    await app.execute('document.querySelector(".lang-switch").click();');
    await waitUntil(() => app.execute('return document.documentElement.lang === "en";'), { what: 'the English page' });
    await open(url);
    const shown = await measure();
    assert.equal(shown.lang, 'en', 'the choice outlives the page');
    assert.equal(shown.dir, 'ltr');
    assert.equal(shown.switchText, 'فارسی');
    expectPhoneLayout(shown);
    await app.reviewShot('phone-listing-en.png');
  });

  test('the filter box and sorting work in the page', async () => {
    const visible = await app.execute(`
      const input = document.querySelector('.finder input');
      input.value = 'week-07';
      input.dispatchEvent(new Event('input'));
      return [...document.querySelectorAll('section.files li.file-card')].filter((c) => c.offsetParent !== null)
        .map((c) => c.querySelector('.file-name').textContent);`);
    assert.deepEqual(visible, ['poster-of-the-week-07.jpg']);
    const bySize = await app.execute(`
      const input = document.querySelector('.finder input');
      input.value = '';
      input.dispatchEvent(new Event('input'));
      document.querySelector('button[data-sort="size"]').click();
      return [...document.querySelectorAll('section.files')].map((s) => s.querySelector('.file-name').textContent);`);
    assert.ok(bySize.includes(PERSIAN_NAME), 'the largest file of its folder comes first');
  });

  test('a folder address lists that folder, and an image opens in place', async () => {
    await open(url.replace('/?t=', '/video/?t='));
    const names = await app.execute('return [...document.querySelectorAll(".file-name")].map((n) => n.textContent);');
    assert.deepEqual(names.sort(), [LONG_NAME, PERSIAN_NAME].sort());
    await open(url.replace('/?t=', '/pixel.png?t=') + '&open=1');
    await waitUntil(() => app.execute('const i = document.images[0]; return !!i && i.complete && i.naturalWidth === 1;')
      .catch(() => false), { what: 'the image shown in place', timeoutMs: 15_000 });
  });
});
