// The page's flows, driven through the real index.html and main.js in jsdom with a stand-in bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../../ui/texts.js';
import { fakeBridge, finishedEvent, openPage, standardAnswers, startRun } from './page_harness.mjs';

// Values made inside the page's window have that window's prototypes; compare them as data.
const plain = (value) => JSON.parse(JSON.stringify(value));

const fa = TEXTS.fa;
const en = TEXTS.en;

test('boot: Persian right to left, version from the bridge, every table text in place', async () => {
  const page = openPage();
  await page.settle();
  assert.equal(page.document.documentElement.dir, 'rtl');
  assert.equal(page.document.documentElement.lang, 'fa');
  assert.equal(page.text('appVersionBadge'), 'v2.0.3');
  assert.equal(page.text('appVersionValue'), '2.0.3');
  assert.ok(page.visible('appVersionRow'));
  assert.ok(!page.visible('resultsCard'));
  assert.equal(page.text('startBtn'), fa.startExtraction);
  assert.equal(page.text('sourcePathBox'), fa.noFileSelected);
  assert.ok(page.$('sourcePathBox').classList.contains('empty'));
  assert.ok(!page.visible('clearFilesBtn'));
  for (const node of page.document.querySelectorAll('[data-i18n]')) {
    assert.equal(node.textContent, fa[node.getAttribute('data-i18n')], node.getAttribute('data-i18n'));
  }
});

test('a logo that fails to load, in either size, gives way to the reference picture', async () => {
  const page = openPage();
  await page.settle();
  const logo = page.$('brandLogo');
  assert.match(logo.getAttribute('srcset'), /logo-392\.png 392w, logo\.png 1080w/);
  logo.dispatchEvent(new page.window.Event('error'));
  assert.equal(logo.getAttribute('srcset'), null, 'a srcset would keep choosing the failed image');
  assert.ok(logo.src.endsWith('brand-logo-reference.jpg'));
  logo.dispatchEvent(new page.window.Event('error'));
  assert.ok(logo.src.endsWith('brand-logo-reference.jpg'), 'the fallback failing too changes nothing');
});

test('language: stored choice, switching in place, and a broken storage', async () => {
  const page = openPage({ stored: 'en' });
  await page.settle();
  assert.equal(page.document.documentElement.dir, 'ltr');
  assert.equal(page.text('chooseFileBtn'), en.chooseFile);
  page.setLang('fa');
  assert.equal(page.window.localStorage.getItem('zelvan-lang'), 'fa');
  assert.equal(page.document.documentElement.dir, 'rtl');
  assert.equal(page.text('chooseFileBtn'), fa.chooseFile);
  assert.equal(page.$('clearFilesBtn').getAttribute('aria-label'), fa.clearSelection);

  const broken = openPage({ storage: 'broken' });
  await broken.settle();
  assert.equal(broken.document.documentElement.lang, 'fa', 'unreadable storage counts as empty');
  broken.setLang('en');
  assert.equal(broken.text('startBtn'), en.startExtraction, 'the switch still works for this page');
  assert.deepEqual(broken.bridge.messages, [], 'and no error is shown');
});

test('choosing recordings appends without duplicates; clearing empties the list', async () => {
  const answers = standardAnswers();
  const picks = [['/usb/rec_1.ts'], ['/usb/rec_1.ts', '/usb/rec_2.ts'], []];
  answers.pick_source_files = () => picks.shift();
  const page = openPage({ bridge: fakeBridge(answers) });
  await page.settle();
  for (let i = 0; i < 3; i++) {
    page.click('chooseFileBtn');
    await page.settle();
  }
  assert.equal(page.text('sourcePathBox'), '۲ فایل: rec_1.ts، rec_2.ts');
  assert.ok(page.visible('selectionNotice'), 'the part chosen again is named');
  assert.match(page.text('selectionNotice'), /rec_1\.ts/);
  assert.ok(page.visible('clearFilesBtn'));
  page.click('clearFilesBtn');
  assert.equal(page.text('sourcePathBox'), fa.noFileSelected);
  assert.ok(!page.visible('clearFilesBtn'));
  assert.ok(!page.visible('selectionNotice'));
});

test('start refuses a missing recording or folder before asking the bridge, says so beside it and goes to the step', async () => {
  const page = openPage();
  await page.settle();
  page.click('startBtn');
  await page.settle();
  assert.equal(page.text('startNotice'), fa.chooseFilesFirst);
  assert.ok(page.visible('startNotice'));
  assert.equal(page.document.activeElement.id, 'chooseFileBtn', 'the focus goes where the choice is made');
  page.click('chooseFileBtn');
  await page.settle();
  assert.ok(!page.visible('startNotice'), 'a new choice clears it');
  page.click('startBtn');
  await page.settle();
  assert.equal(page.text('startNotice'), fa.chooseFolderFirst);
  assert.equal(page.document.activeElement.id, 'chooseDirBtn');
  page.setLang('en');
  assert.equal(page.text('startNotice'), en.chooseFolderFirst);
  assert.deepEqual(page.bridge.messages, [], 'no dialog for what the page says beside the button');
  assert.equal(page.bridge.commands('start_extraction').length, 0);
  assert.deepEqual(plain(page.bridge.commands('pick_source_files')[0].args), { folder: '' }, 'no recording known yet: the dialog picks');
});

test('the reread box asks the run to read again what was read into the folder before', async () => {
  const page = openPage();
  await page.settle();
  page.$('rereadToggle').checked = true;
  await startRun(page);
  assert.equal(page.bridge.commands('start_extraction')[0].args.readAgain, true);
});

test('a whole run: listeners first, files, progress, report, summary and actions', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  const order = page.bridge.calls.map((c) => c.command);
  assert.ok(order.indexOf('listen:extraction-event') < order.indexOf('start_extraction'), 'listening before the start');
  assert.ok(order.indexOf('listen:diagnostic-report-ready') < order.indexOf('start_extraction'));
  assert.deepEqual(plain(page.bridge.commands('start_extraction')[0].args), { sourcePaths: ['/media/usb/rec_part1.ts'], outputDir: '/home/u/out', readAgain: false });
  assert.equal(page.text('startBtn'), fa.cancel);
  assert.ok(page.$('rereadToggle').disabled, 'the choice holds for the run it started');
  assert.ok(page.$('startBtn').classList.contains('btn-danger'));
  assert.ok(page.$('chooseFileBtn').disabled && page.$('chooseDirBtn').disabled && page.$('clearFilesBtn').disabled);
  assert.ok(page.$('resultsCard').classList.contains('running'));
  assert.equal(page.text('resultsCaption'), fa.statusRunning);

  page.event({ type: 'started', total_bytes: 10, source_count: 1, pid: 6530 });
  page.event({ type: 'fileStarted', name: 'docs/a.pdf', expected_size: 2048 });
  assert.equal(page.text('resultsCaption'), 'در حال استخراج: docs/a.pdf');
  page.event({ type: 'fileCompleted', name: 'docs/a.pdf', size: 1000, expected_size: 2048, truncated: true });
  page.event({ type: 'fileCompleted', name: 'b.mp4', size: 1536, expected_size: 1536, truncated: false });
  page.event({ type: 'fileCompleted', name: 'docs/a.pdf', size: 2048, expected_size: 2048, truncated: false });
  const rows = page.$('fileList').children;
  assert.equal(rows.length, 2, 'a repeated name replaces its row');
  assert.equal(rows[0].querySelector('.file-name').textContent, 'docs/a.pdf');
  assert.equal(rows[0].querySelector('.file-size').textContent, '۲٫۰ کیلوبایت');
  assert.equal(rows[0].querySelector('.file-tag'), null, 'the better copy is no longer partial');
  assert.equal(page.text('fileCount'), '۲ فایل استخراج\u200cشده');
  assert.ok(page.visible('fileListSection'));
  assert.ok(!page.$('fileListWrap').classList.contains('open'), 'folded after each completed file');

  page.event({ type: 'progress', bytes_read: 1536, total_bytes: 3072, mbps: 1.25, percent: 104.6 });
  assert.equal(page.text('progressPercent'), '۱۰۰٫۰٪');
  assert.equal(page.$('progressFill').style.width, '100%');
  assert.equal(page.$('progressBarTrack').getAttribute('aria-valuetext'), '۱۰۰٫۰٪');
  assert.equal(page.text('resultsCaption'), 'در حال استخراج: docs/a.pdf', 'the file stays in the caption');
  assert.equal(page.text('progressMeasures'), '۱٫۵ کیلوبایت از ۳٫۱ کیلوبایت • ۱٫۳ مگابایت بر ثانیه');
  assert.equal(page.text('runAnnouncement'), fa.statusRunning, 'a screen reader hears the start, not every file and every quarter second');

  page.bridge.emit('diagnostic-report-ready', { sessionId: 'session-1', reportPath: '/home/u/out/zelvan-extraction-report.json', logDir: '/logs' });
  page.event(finishedEvent({
    files: [{ name: 'docs/a.pdf', size: 2048, truncated: false }, { name: 'b.mp4', size: 1536, truncated: true }],
    cc_discontinuities: 3,
  }));
  assert.ok(page.$('resultsCard').classList.contains('complete') && page.$('resultsCard').classList.contains('end-incomplete'));
  assert.equal(page.text('resultsTitle'), fa.incompleteTitle);
  assert.equal(page.text('resultsCaption'), '۲ فایل • ۳٫۶ کیلوبایت');
  assert.ok(!page.visible('progressMeasures'));
  assert.ok(page.text('runAnnouncement').startsWith(`${fa.incompleteTitle}. ۲ فایل • ۳٫۶ کیلوبایت. ۱ فایل از ۲ فایل ناقص است.`), 'and the end, with what it means');
  assert.equal(page.text('progressPercent'), '۱۰۰٪');
  assert.equal(page.text('startBtn'), fa.startExtraction);
  assert.ok(!page.$('chooseFileBtn').disabled);
  const finalRows = [...page.$('fileList').children].map((r) => [r.querySelector('.file-name').textContent, Boolean(r.querySelector('.file-tag'))]);
  assert.deepEqual(finalRows, [['b.mp4', true], ['docs/a.pdf', false]], 'the final state of every file, the incomplete first');
  assert.equal(page.text('fileCount'), '۲ فایل استخراج\u200cشده، ۱ ناقص');
  const cells = [...page.$('diagnosticsGrid').children].map((c) => [c.children[0].textContent, c.children[1].textContent, c.className]);
  assert.deepEqual(cells, [
    [fa.diagFiles, '۲', 'diag-cell'],
    [fa.diagFilesTruncated, '۱', 'diag-cell warn'],
    [fa.diagEndState, fa.diagEndStateCleanWithTruncated, 'diag-cell warn'],
    [fa.diagDuration, '۲ ثانیه', 'diag-cell'],
    [fa.diagTotalRead, '۴٫۱ کیلوبایت', 'diag-cell'],
    [fa.diagCcErrors, '۳', 'diag-cell warn'],
  ]);
  assert.ok(page.visible('diagnosticsSection'));
  assert.ok(!page.$('openReportBtn').disabled, 'the report arrived before the end');
  assert.ok(!page.$('openLogDirBtn').disabled);
  assert.ok(page.visible('wifiShareAction') && page.visible('openFolderBtn') && page.visible('shareWifiBtn'));
  await page.settle();
  assert.equal(page.bridge.listening('extraction-event'), 0, 'run events are no longer heard');
  assert.equal(page.bridge.listening('diagnostic-report-ready'), 1, 'the report listener stays until the next start');

  page.click('openReportBtn');
  page.click('openFolderBtn');
  await page.settle();
  assert.deepEqual(page.bridge.commands('open_path').map((c) => c.args.path), ['/home/u/out/zelvan-extraction-report.json', '/home/u/out']);
});

test('a run that finds no files shows the summary, but no list, no share and no empty folder to open', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event(finishedEvent());
  assert.ok(page.visible('diagnosticsSection'));
  assert.ok(!page.visible('openFolderBtn') && !page.visible('wifiShareAction'));
  assert.ok(!page.visible('shareWifiBtn'));
  assert.ok(!page.visible('fileListSection'));
  assert.equal(page.text('resultsCaption'), '۰ فایل');
  assert.ok(page.$('openReportBtn').disabled, 'no report path known');
});

test('cancelling: stopping on the button, then the cancelled end keeps the bar', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event({ type: 'progress', bytes_read: 10, total_bytes: 40, mbps: 1, percent: 25 });
  page.click('startBtn');
  await page.settle();
  assert.ok(page.$('startBtn').disabled, 'waits for the end of the current file');
  assert.equal(page.text('startBtn'), fa.stopping);
  assert.equal(page.bridge.commands('cancel_extraction').length, 1);
  assert.equal(page.text('resultsCaption'), fa.stopping);
  page.event(finishedEvent({ end_state: 'cancelled', files: [{ name: 'a', size: 5, truncated: true }] }));
  assert.ok(page.$('resultsCard').classList.contains('error'));
  assert.equal(page.text('resultsTitle'), fa.extractionStopped);
  assert.equal(page.text('progressPercent'), '۲۵٫۰٪', 'the bar stays where it was');
  assert.ok(!page.$('startBtn').disabled);
  assert.equal(page.text('startBtn'), fa.startExtraction);
  const endCell = page.$('diagnosticsGrid').children[2];
  assert.equal(endCell.children[1].textContent, fa.diagEndStateCancelled);
  assert.equal(endCell.className, 'diag-cell warn', 'a truncated file makes the cancelled end a warning');
  assert.equal(page.$('fileList').children.length, 1, 'the file cut by the cancel is listed');
  page.setLang('en');
  assert.equal(page.text('resultsTitle'), en.extractionStopped, 'a stopped run stays stopped in the other language');
  assert.equal(page.text('resultsCaption'), '1 file • 5 B');
});

test('a failed cancel gives the button back and shows the error', async () => {
  const answers = standardAnswers();
  answers.cancel_extraction = () => Promise.reject('bridge gone');
  const page = openPage({ bridge: fakeBridge(answers) });
  await page.settle();
  await startRun(page);
  page.click('startBtn');
  await page.settle();
  assert.ok(!page.$('startBtn').disabled);
  assert.equal(page.text('startBtn'), fa.cancel);
  assert.deepEqual(page.bridge.messages.map((m) => m.text), ['خطا: bridge gone']);
});

test('a refused start shows only in the caption and stops both listeners', async () => {
  const answers = standardAnswers();
  answers.start_extraction = () => Promise.reject('Extraction already running');
  const page = openPage({ bridge: fakeBridge(answers) });
  await page.settle();
  await startRun(page);
  assert.equal(page.text('resultsCaption'), 'خطا: Extraction already running');
  assert.ok(page.$('resultsCard').classList.contains('error'));
  assert.deepEqual(page.bridge.messages, [], 'no dialog');
  assert.equal(page.text('startBtn'), fa.startExtraction);
  assert.equal(page.bridge.listening('extraction-event') + page.bridge.listening('diagnostic-report-ready'), 0);
});

test('a failed run keeps its files, shows the message and no summary', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event({ type: 'fileCompleted', name: 'a', size: 1, expected_size: 1, truncated: false });
  page.event({ type: 'failed', message: 'Could not create output file for "b": Permission denied (os error 13) — check free disk space and permissions',
    code: 'output_create', subject: 'b', system_error: 'EACCES', detail: 'Permission denied (os error 13)' });
  assert.equal(page.text('resultsCaption'), 'خطا: فایل «\u2068b\u2069» در پوشهٔ خروجی ساخته نشد.');
  assert.equal(page.text('resultsTitle'), fa.failedTitle);
  assert.ok(page.$('resultsCard').classList.contains('error') && page.$('resultsCard').classList.contains('end-failed'));
  assert.match(page.text('runNotice'), /^این کاربر اجازهٔ استفاده از آن را ندارد\./, 'why, in Persian');
  assert.match(page.text('runNotice'), /: ۱ /, 'and how many files were saved');
  assert.equal(page.text('runDetail'), 'جزئیات: Permission denied (os error 13)', 'the system\'s words only as a detail');
  assert.ok(!page.visible('diagnosticsSection'));
  assert.ok(page.visible('openFolderBtn'), 'the files saved before can be looked at');
  assert.ok(!page.visible('shareWifiBtn'));
  page.setLang('en');
  assert.equal(page.text('resultsCaption'), 'Error: The file “\u2068b\u2069” could not be created in the output folder.');
  assert.equal(page.$('fileList').children.length, 1);
  await page.settle();
  assert.equal(page.bridge.listening('extraction-event') + page.bridge.listening('diagnostic-report-ready'), 0);
});

// The output folder stops a run by ending it with finished: the disk filled up, the files kept
// so far are listed, and the report still comes.
test('a run the full disk stopped says the disk is full, lists what it kept, and keeps its report', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  const message = 'Could not write output file for "video/clip.bin": No space left on device (os error 28) — check free disk space and permissions';
  page.event(finishedEvent({
    end_state: 'output-failed',
    stop_message: message,
    stop_failure: { message, code: 'output_write', subject: 'video/clip.bin', system_error: 'ENOSPC', detail: 'No space left on device (os error 28)' },
    files: [{ name: 'docs/a.txt', size: 18, truncated: false }, { name: 'video/clip.bin', size: 0, truncated: true }],
  }));
  assert.equal(page.text('resultsTitle'), fa.diskFullTitle);
  assert.ok(page.$('resultsCard').classList.contains('error') && page.$('resultsCard').classList.contains('end-diskFull'));
  assert.match(page.text('runNotice'), /^دیسک پر است\./, 'why, in Persian');
  assert.equal(page.$('fileList').children.length, 2, 'the files it kept are listed');
  assert.ok(page.visible('openFolderBtn'));
  assert.ok(!page.visible('shareWifiBtn'));
  await page.settle();
  assert.equal(page.bridge.listening('diagnostic-report-ready'), 1, 'its report is still to come');
  page.bridge.emit('diagnostic-report-ready', { sessionId: 'session-1', reportPath: '/r.json', logDir: '/logs' });
  assert.ok(!page.$('openReportBtn').disabled);
  page.setLang('en');
  assert.equal(page.text('resultsTitle'), en.diskFullTitle);
  assert.equal(page.text('resultsCaption'), 'Error: The file “\u2068clip.bin\u2069” could not be written.');
});

test('names from the broadcast are shown as text, never as markup', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  const name = '<img src=x onerror="window.pwned=1">.txt';
  page.event({ type: 'fileStarted', name, expected_size: 1 });
  page.event({ type: 'fileCompleted', name, size: 1, expected_size: 1, truncated: false });
  page.event(finishedEvent({ end_state: '<b>odd</b>', files: [{ name, size: 1, truncated: false }] }));
  assert.equal(page.$('resultsCard').querySelector('img'), null);
  assert.equal(page.$('fileList').querySelector('.file-name').textContent, name);
  assert.equal(page.$('diagnosticsGrid').children[2].children[1].textContent, '<b>odd</b>');
  assert.equal(page.window.pwned, undefined);
});

test('switching the language during and after a run rewrites every text and keeps the data', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event({ type: 'fileCompleted', name: 'a.bin', size: 10, expected_size: 10, truncated: true });
  page.setLang('en');
  assert.equal(page.text('startBtn'), en.cancel);
  assert.equal(page.text('resultsTitle'), en.progressTitle);
  assert.equal(page.text('resultsCaption'), en.statusRunning, 'the running caption too, before the next event');
  assert.equal(page.text('fileCount'), '1 extracted file, 1 incomplete');
  assert.equal(page.text('fileListToggleText'), en.showFiles);
  assert.equal(page.$('fileList').querySelector('.file-tag').textContent, en.partial);
  assert.equal(page.text('sourcePathBox'), 'rec_part1.ts');
  assert.equal(page.text('outputPathBox'), 'Location: out');

  page.event(finishedEvent({ files: [{ name: 'a.bin', size: 10, truncated: true }, { name: 'b.bin', size: 20, truncated: false }] }));
  page.click('diagnosticsToggleBtn');
  page.setLang('fa');
  assert.equal(page.text('resultsTitle'), fa.incompleteTitle);
  assert.equal(page.text('resultsCaption'), '۲ فایل • ۳۰ بایت');
  assert.equal(page.text('fileCount'), '۲ فایل استخراج\u200cشده، ۱ ناقص');
  assert.equal(page.text('startBtn'), fa.startExtraction);
  assert.equal(page.text('diagnosticsToggleText'), fa.diagnosticsHide, 'the fold stays open');
  assert.equal(page.$('diagnosticsGrid').children[0].children[0].textContent, fa.diagFiles);
  assert.equal(page.$('fileList').children.length, 2, 'the file finalised at the end of the data is listed too');
});

test('a repaired file is shown complete with its mark, in both languages, and counted in the summary', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  const tags = () => [...page.$('fileList').children].map((r) => [
    r.querySelector('.file-name').textContent,
    [...r.querySelectorAll('.file-tag')].map((t) => `${t.className}:${t.textContent}`),
  ]);
  page.event({ type: 'fileCompleted', name: 'a.mp4', size: 300, expected_size: 900, truncated: true });
  page.event({ type: 'fileCompleted', name: 'b.txt', size: 5, expected_size: 5, truncated: false });
  page.event({ type: 'fileRepaired', name: 'a.mp4', size: 900, copies: 3 });
  assert.deepEqual(tags(), [['a.mp4', ['file-tag:۶۰۰ بایت کم دارد']], ['b.txt', []]], 'the repair shows with the completion that follows it');
  page.event({ type: 'fileCompleted', name: 'a.mp4', size: 900, expected_size: 900, truncated: false });
  assert.deepEqual(tags(), [['a.mp4', ['file-tag repaired:ترمیم\u200cشده']], ['b.txt', []]]);
  page.setLang('en');
  assert.deepEqual(tags(), [['a.mp4', ['file-tag repaired:repaired']], ['b.txt', []]]);

  page.event(finishedEvent({
    files: [
      { name: 'a.mp4', size: 900, truncated: false, repaired: true },
      { name: 'b.txt', size: 5, truncated: false, repaired: false },
      { name: 'c.bin', size: 70, truncated: false, repaired: true },
    ],
    repaired_files: 2,
  }));
  assert.deepEqual(tags(), [
    ['a.mp4', ['file-tag repaired:repaired']],
    ['b.txt', []],
    ['c.bin', ['file-tag repaired:repaired']],
  ], 'the file completed at the end of the data has only its flag in the final list');
  const cells = () => [...page.$('diagnosticsGrid').children].map((c) => [c.children[0].textContent, c.children[1].textContent]);
  const repairedCell = () => cells().find(([label]) => ['Repaired', 'ترمیم\u200cشده'].includes(label));
  assert.deepEqual(repairedCell(), ['Repaired', '2']);
  assert.deepEqual(cells()[1], [en.diagFilesTruncated, '0'], 'no repaired file counts as incomplete');
  page.setLang('fa');
  assert.deepEqual(repairedCell(), ['ترمیم\u200cشده', '۲']);

  page.click('startBtn');
  await page.settle();
  page.event({ type: 'fileCompleted', name: 'a.mp4', size: 900, expected_size: 900, truncated: false });
  assert.deepEqual(tags(), [['a.mp4', []]], 'a new run forgets the repairs of the last one');
  page.event(finishedEvent({ files: [{ name: 'a.mp4', size: 900, truncated: false }], repairedFiles: 4 }));
  assert.deepEqual(repairedCell(), ['ترمیم\u200cشده', '۴'], 'the camel-case counter is read too');
});

test('the summary fold is kept from run to run; the file list folds at every start', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event(finishedEvent({ files: [{ name: 'a', size: 1, truncated: false }] }));
  page.click('diagnosticsToggleBtn');
  page.click('fileListToggleBtn');
  assert.equal(page.text('fileListToggleText'), fa.hideFiles);
  page.click('startBtn');
  await page.settle();
  assert.ok(!page.visible('diagnosticsSection'), 'the old summary is hidden at the start');
  assert.ok(!page.visible('fileListSection'));
  page.event(finishedEvent({ files: [{ name: 'a', size: 1, truncated: false }] }));
  assert.equal(page.text('diagnosticsToggleText'), fa.diagnosticsHide);
  assert.equal(page.text('fileListToggleText'), fa.showFiles);
});

test('the report buttons follow the report event, in either spelling', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event(finishedEvent({ files: [] }));
  assert.ok(page.$('openLogDirBtn').disabled);
  page.bridge.emit('diagnostic-report-ready', { report_path: '/r.json', log_dir: null });
  assert.ok(!page.$('openReportBtn').disabled, 'snake-case member read');
});

test('menus: the gear and the satellite card exclude each other; a click outside closes', async () => {
  const page = openPage();
  await page.settle();
  page.click('satelliteToggleBtn');
  assert.ok(page.visible('instructionsDropdown'));
  page.click('settingsBtn');
  assert.ok(page.visible('settingsMenu'));
  assert.ok(!page.visible('instructionsDropdown'), 'opening settings closes the instructions');
  page.click('langSelect');
  assert.ok(page.visible('settingsMenu'), 'a click inside keeps it open');
  page.document.body.click();
  assert.ok(!page.visible('settingsMenu'));
});

async function finishedWithFiles(page) {
  await startRun(page);
  page.event(finishedEvent({ files: [{ name: 'a', size: 1, truncated: false }] }));
}

test('share screen: start, address, QR, copy by key, back keeps sharing, stop returns', async () => {
  const page = openPage();
  await page.settle();
  await finishedWithFiles(page);
  page.click('settingsBtn');
  page.click('shareWifiBtn');
  assert.ok(page.$('wifiScreen').classList.contains('is-active'));
  assert.ok(!page.$('extractorScreen').classList.contains('is-active'));
  assert.ok(!page.visible('settingsMenu'));
  assert.ok(page.visible('wifiStarting'));
  assert.ok(page.$('retryWifiBtn').disabled);
  await page.settle();
  assert.deepEqual(plain(page.bridge.commands('start_wifi_share')[0].args), { outputDir: '/home/u/out', language: 'fa' });
  assert.ok(page.visible('wifiRunning') && !page.visible('wifiStarting') && !page.visible('wifiError'));
  assert.equal(page.text('wifiUrl'), 'http://192.168.1.5:8080/?t=abc123');
  assert.equal(page.$('qrImage').getAttribute('src'), 'data:image/png;base64,iVBORw0KGgo=');
  assert.ok(!page.$('stopWifiBtn').disabled);

  const copied = [];
  Object.defineProperty(page.window.navigator, 'clipboard', { value: { writeText: (t) => { copied.push(t); return Promise.resolve(); } } });
  const space = new page.window.KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
  page.$('wifiUrlBox').dispatchEvent(space);
  await page.settle();
  assert.ok(space.defaultPrevented, 'Space does not scroll the page');
  assert.deepEqual(copied, ['http://192.168.1.5:8080/?t=abc123']);
  assert.ok(page.$('wifiUrlBox').classList.contains('copied'), 'tinted to say the address was copied');

  page.click('openBrowserBtn');
  await page.settle();
  assert.deepEqual(page.bridge.commands('openExternal').map((c) => c.args), ['http://192.168.1.5:8080/?t=abc123']);

  page.click('backToExtractorBtn');
  assert.ok(page.$('extractorScreen').classList.contains('is-active'));
  assert.equal(page.bridge.commands('stop_wifi_share').length, 0, 'going back keeps the share running');
  page.click('shareWifiBtn');
  assert.ok(page.visible('wifiStarting'), 'reopening starts anew');
  await page.settle();
  assert.equal(page.bridge.commands('start_wifi_share').length, 2);
  page.click('stopWifiBtn');
  await page.settle();
  assert.equal(page.bridge.commands('stop_wifi_share').length, 1);
  assert.ok(page.$('extractorScreen').classList.contains('is-active'));
});

test('share screen: a refused start, the fallback text, one start at a time, a failed stop', async () => {
  const answers = standardAnswers();
  const results = [{ running: false, url: null, port: null }, Promise.reject('No LAN address'), undefined];
  let release;
  results[2] = new Promise((r) => { release = r; });
  results[1].catch(() => {});
  answers.start_wifi_share = () => results.shift();
  answers.stop_wifi_share = () => Promise.reject('stop failed');
  answers.generate_qr = () => Promise.reject('qr failed');
  const page = openPage({ bridge: fakeBridge(answers) });
  await page.settle();
  await finishedWithFiles(page);
  page.click('shareWifiBtn');
  await page.settle();
  assert.ok(page.visible('wifiError'));
  assert.equal(page.text('wifiErrorMsg'), 'سرور اشتراک\u200cگذاری راه\u200cاندازی نشد.', 'worded in the page\'s language');
  page.click('retryWifiBtn');
  await page.settle();
  assert.equal(page.text('wifiErrorMsg'), 'No LAN address', 'a native error text as it arrived');
  assert.deepEqual(page.bridge.messages, [], 'share start failures stay in their pane');

  page.click('retryWifiBtn');
  page.click('retryWifiBtn');
  await page.settle();
  assert.equal(page.bridge.commands('start_wifi_share').length, 3, 'a second click during a start starts nothing');
  page.click('backToExtractorBtn');
  page.click('shareWifiBtn');
  await page.settle();
  assert.equal(page.bridge.commands('start_wifi_share').length, 3, 'nor does reopening the screen meanwhile');
  release({ running: true, url: 'http://10.1.1.1:8081/?t=z', port: 8081 });
  await page.settle();
  assert.ok(page.visible('wifiRunning'), 'the running pane stays without a QR image');
  assert.equal(page.$('qrImage').getAttribute('src'), null);

  page.click('stopWifiBtn');
  await page.settle();
  assert.ok(page.$('extractorScreen').classList.contains('is-active'), 'a failed stop still returns');
});

test('listeners are stopped before the page unloads', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.window.dispatchEvent(new page.window.Event('beforeunload'));
  await page.settle();
  assert.equal(page.bridge.listening('extraction-event') + page.bridge.listening('diagnostic-report-ready'), 0);
});

test('the run is brought into view at its start and its end, without motion when the user asks for none', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  assert.deepEqual(plain(page.scrolls), [{ id: 'step3', options: { block: 'start', behavior: 'smooth' } }],
    'the Cancel button at the top, the results card under it');
  page.event({ type: 'progress', bytes_read: 1, total_bytes: 2, mbps: 1, percent: 50 });
  assert.equal(page.scrolls.length, 1, 'a user who scrolls away during the run is not pulled back at every event');
  page.reducedMotion = true;
  page.event(finishedEvent());
  assert.deepEqual(plain(page.scrolls[1]), { id: 'step3', options: { block: 'start', behavior: 'auto' } }, 'the end is shown too');
  page.event(finishedEvent());
  assert.equal(page.scrolls.length, 2, 'a late event of an ended run moves nothing');
});

test('a run that finds no record says so in words, in both languages', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event(finishedEvent({ files: [] }));
  assert.equal(page.text('resultsTitle'), fa.noFilesTitle);
  assert.equal(page.text('runNotice'), fa.noRecordsFound);
  assert.ok(page.visible('runNotice'));
  assert.ok(page.$('resultsCard').classList.contains('error') && !page.$('resultsCard').classList.contains('complete'),
    'no green check for a run that found nothing');
  page.setLang('en');
  assert.equal(page.text('runNotice'), 'No files were found in these recordings. Are they recordings of the Zelvan channel?');
  assert.equal(page.text('resultsTitle'), 'No files found');
});

test('incomplete files: a warning mark instead of the check, the missing size, and advice above the list', async () => {
  const page = openPage();
  await page.settle();
  await startRun(page);
  page.event(finishedEvent({
    files: [
      { name: 'a.mp4', size: 1_000_000, truncated: true, missing_bytes: 312_000 },
      { name: 'b.txt', size: 5, truncated: false, missing_bytes: 0 },
    ],
  }));
  const rows = () => [...page.$('fileList').children].map((r) => [
    r.querySelector('.file-badge').textContent, r.querySelector('.file-badge').className,
    r.querySelector('.file-tag') ? r.querySelector('.file-tag').textContent : null,
  ]);
  assert.deepEqual(rows(), [['!', 'file-badge incomplete', '۳۱۲٫۰ کیلوبایت کم دارد'], ['✓', 'file-badge', null]]);
  assert.match(page.text('runNotice'), /^۱ فایل از ۲ فایل ناقص است\. /);
  assert.equal(page.text('resultsIcon'), '!');
  page.setLang('en');
  assert.deepEqual(rows()[0], ['!', 'file-badge incomplete', '312.0 kB missing']);
  assert.match(page.text('runNotice'), /^Incomplete: 1 of the 2 files\. .* They are listed first, marked “!”\./);
});

test('a gap in the chosen parts warns before the start, and the start still goes', async () => {
  const answers = standardAnswers();
  answers.pick_source_files = ['/usb/rec_1.ts', '/usb/rec_3.ts'];
  const page = openPage({ bridge: fakeBridge(answers) });
  await page.settle();
  await startRun(page);
  assert.match(page.text('selectionNotice'), /rec_2\.ts/);
  assert.ok(page.visible('selectionNotice'));
  assert.equal(page.bridge.commands('start_extraction').length, 1, 'a warning, not a refusal');
});

test('a share without a LAN address shows no QR code but says the computer is not on a network', async () => {
  const answers = standardAnswers();
  answers.start_wifi_share = { running: true, url: 'http://127.0.0.1:8080/?t=abc', port: 8080, lanAddressFound: false };
  const page = openPage({ bridge: fakeBridge(answers) });
  await page.settle();
  await finishedWithFiles(page);
  page.click('shareWifiBtn');
  await page.settle();
  assert.ok(page.visible('wifiError') && !page.visible('wifiRunning'));
  assert.equal(page.text('wifiErrorMsg'), fa.wifiNoNetwork);
  assert.equal(page.bridge.commands('generate_qr').length, 0, 'no QR image is made');
  assert.equal(page.bridge.commands('stop_wifi_share').length, 1, 'the loopback share is not left running');
  page.setLang('en');
  assert.equal(page.text('wifiErrorMsg'), en.wifiNoNetwork);
  assert.match(en.wifiNoNetwork, /not connected to a network, so phones cannot reach it/);
});
