// The share's pages as a phone meets them: a plain WebKitGTK browser (MiniBrowser) 390 px wide
// opens the address that zelvan-share prints, in Persian and in English. Names must be whole
// (wrapped, never cut), sizes must read in the page's own order with its own digits, every control
// must be a 44 px tap target, the language switch must be remembered by the browser, and axe-core
// must find nothing critical or serious on any page (listing, folder, empty share, refusal) at 390
// and 320 px in either language. For a look review, with $ZELVAN_UI_SHOTS set, screenshots of
// each go there.
//
// The file runs itself again inside a private network namespace with only loopback, so that the
// share listens on 127.0.0.1 and nothing leaves the machine.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, removeDir, reviewShots, startApp, toolsMissing, waitUntil } from './harness.mjs';
import { inPrivateNetwork, rerunInPrivateNetwork } from './private_network.mjs';

const share = process.env.ZELVAN_SHARE;
const browser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const axeSource = readFileSync(new URL('../../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

function netnsMissing() {
  if (inPrivateNetwork()) return null;
  const probe = spawnSync('unshare', ['-rn', 'true']);
  return probe.status === 0 ? null : 'no private network namespace (unshare -rn)';
}
const skip = !share ? 'ZELVAN_SHARE not set'
  : spawnSync('test', ['-x', browser]).status !== 0 ? `${browser} is missing`
    : toolsMissing() ?? netnsMissing();
if (skip) console.log(`# phone listing tests skipped: ${skip}`);

if (!skip) rerunInPrivateNetwork(import.meta.url, { unshareFlags: ['-rn'] });

const POSTERS = Array.from({ length: 12 }, (_, i) => `poster-of-the-week-${String(i + 1).padStart(2, '0')}.jpg`);
const LONG_NAME = 'an-unbroken-name-far-wider-than-any-phone-screen-0123456789abcdefghijklmnopqrstuvwxyz.mp4';
const PERSIAN_NAME = 'برنامه‌ی آموزشی هفته.mp4';
// A 1x1 PNG, to be opened in place.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

describe('the listing page on a phone', { skip: skip || false }, () => {
  let app;
  let dir;
  let server;
  let emptyServer;
  let url;
  let emptyUrl;
  let window;

  before(async () => {
    dir = makeTempDir();
    const root = join(dir, 'share');
    mkdirSync(join(root, 'images'), { recursive: true });
    mkdirSync(join(root, 'video'), { recursive: true });
    for (const poster of POSTERS) writeFileSync(join(root, 'images', poster), Buffer.alloc(2_100_000));
    writeFileSync(join(root, 'video', LONG_NAME), Buffer.alloc(1536));
    writeFileSync(join(root, 'video', PERSIAN_NAME), Buffer.alloc(5_000_000));
    writeFileSync(join(root, 'pixel.png'), PIXEL);
    writeFileSync(join(root, 'zelvan-extraction-report.json'),
      JSON.stringify({ files: [{ name: `video/${PERSIAN_NAME}`, truncated: true }] }));

    [server, url] = await startShare(root);
    mkdirSync(join(dir, 'nothing'));
    [emptyServer, emptyUrl] = await startShare(join(dir, 'nothing'));

    // The browser's toolbar keeps its window at least 447 px wide, so the phone's 390 CSS px come
    // from a 468 px window at its first zoom step (x 1.2).
    app = await startApp({ binary: browser, bridge: false });
    await app.webdriver('POST', '/window/rect', { width: 468, height: 1013 });
    await open(url);
    window = app.xdotool('search', '--onlyvisible', '--class', 'MiniBrowser').split('\n')[0];
    app.keyInto(window, 'ctrl+plus');
    await waitUntil(async () => (await app.execute('return window.innerWidth;')) <= 400, { what: 'the zoomed view' });
  });

  after(async () => {
    await app?.stop();
    server?.kill();
    emptyServer?.kill();
    if (dir) removeDir(dir);
  });

  async function startShare(root) {
    const child = spawn(share, [root], { stdio: ['ignore', 'pipe', 'inherit'] });
    let printed = '';
    child.stdout.on('data', (d) => { printed += d; });
    const address = await waitUntil(() => printed.includes('\n') && printed.split('\n')[0], { what: 'the share address' });
    assert.match(address, /^http:\/\/127\.0\.0\.1:808\d\/\?t=[0-9a-f]{12}$/);
    return [child, address];
  }

  // The browser's window alone, as the phone would show it.
  async function screenshot(name) {
    if (!reviewShots) return;
    await app.settlePaint();
    mkdirSync(reviewShots, { recursive: true });
    const file = join(reviewShots, `phone-${name}.png`);
    const result = spawnSync('import', ['-window', window, file], { env: { ...process.env, DISPLAY: app.display } });
    assert.equal(result.status, 0, `import: ${result.stderr}`);
  }

  // 390 CSS px come from a 468 px window at the first zoom step (x 1.2), 320 from a 461 px one at
  // the second (x 1.44).
  async function viewWidth(width) {
    const steps = width === 320 ? 2 : 1;
    await app.webdriver('POST', '/window/rect', { width: width === 320 ? 461 : 468, height: 1013 });
    app.keyInto(window, 'ctrl+0');
    for (let i = 0; i < steps; i += 1) app.keyInto(window, 'ctrl+plus');
    await waitUntil(async () => Math.abs((await app.execute('return window.innerWidth;')) - width) <= 1,
      { what: `a view ${width} px wide` });
  }

  // The critical and serious violations axe-core finds on the page now shown, as "rule: node".
  async function axeViolations() {
    await app.execute(`${axeSource}\nreturn typeof axe;`);
    const found = await app.executeAsync(`const done = arguments[arguments.length - 1];
      axe.run(document, { resultTypes: ['violations'] })
        .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }))),
              (e) => done([{ id: 'axe failed', impact: 'critical', nodes: [String(e)] }]));`);
    const minor = found.filter((v) => v.impact !== 'critical' && v.impact !== 'serious');
    if (minor.length) console.log(`# axe, ${await app.execute('return location.pathname + " " + document.documentElement.lang;')}: ${minor.map((v) => `${v.id} (${v.impact})`).join(', ')}`);
    return found.filter((v) => v.impact === 'critical' || v.impact === 'serious').map((v) => `${v.id}: ${v.nodes.slice(0, 3).join(', ')}`);
  }

  async function open(address) {
    await app.webdriver('POST', '/url', { url: address });
    await waitUntil(() => app.execute('return document.readyState === "complete";'), { what: address });
    await app.executeAsync('const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => done(true));');
  }

  // What the phone shows, measured in the page.
  function measure() {
    return app.execute(`
      const names = [...document.querySelectorAll('.file-name')];
      const sizes = [...document.querySelectorAll('.file-size')];
      const targets = [...document.querySelectorAll('a, button, input')].filter((e) => e.offsetParent !== null);
      // Where a size's number, its digits and its unit are drawn.
      const order = sizes.map((s) => {
        const text = s.firstChild, range = document.createRange();
        const left = (at) => { range.setStart(text, at); range.setEnd(text, at + 1); return range.getBoundingClientRect().left; };
        const blank = text.data.indexOf(' ');
        return { text: s.textContent, numberLeftOfUnit: left(0) < left(blank + 1),
                 digitsLeftToRight: blank < 2 || left(0) < left(blank - 1) };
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
        font: document.fonts.check('700 16px Vazirmatn') && [...document.fonts].some((f) => f.family.includes('Vazirmatn') && f.status === 'loaded'),
        emoji: /\\p{Extended_Pictographic}/u.test(document.body.innerText),
        icons: [...document.querySelectorAll('.file-card use')].map((u) => u.getAttribute('href')),
        landmarks: [...document.querySelectorAll('header, main, section[aria-labelledby]')].map((e) => e.localName),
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
    for (const size of shown.order) {
      // Persian reads the number first from the right, English from the left; digits run left to right in both.
      assert.equal(size.numberLeftOfUnit, shown.lang === 'en', `"${size.text}" reads in the page's order`);
      assert.ok(size.digitsLeftToRight, `"${size.text}" keeps its digits left to right`);
      assert.match(size.text, shown.lang === 'fa' ? /^[۰-۹٫]+ [^0-9]+$/ : /^[0-9.]+ (B|kB|MB|GB)$/);
    }
    assert.equal(shown.emoji, false, 'icons are drawn, not emoji');
    assert.ok(shown.font, "the window's font, served by the share");
    assert.ok(shown.icons.includes('#icon-image') && shown.icons.includes('#icon-video') && shown.icons.includes('#icon-text'),
      `icons by kind: ${shown.icons}`);
    assert.deepEqual(shown.landmarks.slice(0, 2), ['header', 'main']);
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
    await screenshot('390-listing-fa');
    await app.execute('document.querySelector("section.report").scrollIntoView({ block: "end" });');
    await screenshot('390-listing-fa-end');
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
    await screenshot('390-listing-en');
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

  test('axe-core finds nothing critical or serious on any page, at 390 and 320 px, in both languages', async () => {
    const pages = [
      ['listing', url],
      ['folder', url.replace('/?t=', '/video/?t=')],
      ['empty', emptyUrl],
      ['refusal', url.replace(/\?t=.*/, '')],
    ];
    const found = {};
    for (const width of [390, 320]) {
      await viewWidth(width);
      for (const [name, address] of pages) {
        for (const lang of name === 'refusal' ? ['fa'] : ['fa', 'en']) {
          await open(name === 'refusal' ? address : `${address}&lang=${lang}`);
          const shown = await app.execute(`return { lang: document.documentElement.lang,
            overflows: document.documentElement.scrollWidth > document.documentElement.clientWidth + 1 };`);
          assert.equal(shown.lang, lang);
          assert.equal(shown.overflows, false, `${name} (${lang}) at ${width} px does not scroll sideways`);
          const violations = await axeViolations();
          if (violations.length) found[`${name} ${lang} ${width}`] = violations;
          if (width === 390 && name !== 'listing') await screenshot(`${width}-${name}-${lang}`);
        }
      }
    }
    assert.deepEqual(found, {});
    // The check itself sees a fault: a button without a name is critical.
    await app.execute('document.querySelector("main").insertAdjacentHTML("beforeend", "<button></button>");');
    assert.ok((await axeViolations()).some((v) => v.startsWith('button-name:')), 'axe-core ran on the page');
    await viewWidth(390);
  });
});
