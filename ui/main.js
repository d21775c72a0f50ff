// The page's script: texts in two languages, the extractor screen and the Wi-Fi share screen.
//
// The first half holds pure functions (texts, formatting, summary cells) that take plain values
// and return plain values; node's test runner loads this file as a CommonJS module and tests
// them directly. The second half wires the page and runs only in the web view, where the program
// injects `nativeBridge` as a user script at document start, before any script of the page runs.
//
// Every text that can come from broadcast data or the file system (file names, paths, error
// texts) is written with textContent, never as HTML.
'use strict';

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------

const ZWNJ = '\u200c'; // joins a Persian word to its suffix without a space (فایل‌ها)

const TEXTS = {
  en: {
    satelliteLabel: 'Satellite',
    frequencyLabel: 'Frequency',
    symbolRateLabel: 'Symbol Rate',
    polarisationLabel: 'Polarisation',
    verticalValue: 'Vertical',
    step1Kicker: 'STEP 1',
    step2Kicker: 'STEP 2',
    step3Kicker: 'STEP 3',
    step1Title: 'Select the video recording file(s)',
    step2Title: 'Select extracted files location',
    step3Title: 'Extract',
    chooseFile: 'Add files',
    chooseDirectory: 'Choose directory',
    noFileSelected: 'No files chosen',
    clearSelection: 'Clear selected files',
    noDirectorySelected: 'Location: None',
    startExtraction: 'Start extraction',
    cancel: 'Cancel',
    stopping: 'Stopping...',
    progressTitle: 'Progress',
    finishedTitle: 'Extraction complete',
    statusRunning: 'Extracting...',
    extractingFile: 'Extracting:',
    openOutputFolder: 'Open folder',
    shareOverWifi: 'Share over Wi-Fi',
    wifiShareTitle: 'Share over Wi-Fi',
    wifiShareStarting: 'Starting server...',
    wifiShareQrHint: 'Scan with your phone to access files',
    wifiShareOpenBrowser: 'Open browser',
    wifiShareStop: 'Stop sharing',
    wifiShareRetry: 'Retry',
    showFiles: 'Show files',
    hideFiles: 'Hide files',
    close: 'Back',
    settingsTitle: 'Settings',
    settingsLanguage: 'Language',
    partial: 'partial',
    repaired: 'repaired',
    diagnosticsTitle: 'Extraction summary',
    diagnosticsShow: 'Show details',
    diagnosticsHide: 'Hide details',
    diagnosticsHint: 'If something looks wrong, open the report file for file names and recovery details.',
    openReport: 'Open report file',
    openLogDir: 'Open log folder',
    diagEndState: 'Recording ended',
    diagEndStateClean: 'Complete — all files finished normally',
    diagEndStateCleanWithTruncated: 'Ended normally — some files are incomplete',
    diagEndStateMidHeader: 'Stopped in file header — stream ended unexpectedly',
    diagEndStateMidName: 'Stopped while reading a filename',
    diagEndStateCancelled: 'Stopped by user',
    diagFiles: 'Files extracted',
    diagFilesTruncated: 'Incomplete files',
    diagTotalRead: 'Data scanned',
    diagRejected: 'Corrupted records skipped',
    diagResyncs: 'Stream recovery events',
    diagSkipped: 'Duplicate files skipped',
    diagRepaired: 'Repaired',
    diagCcErrors: 'Signal errors (lost packets)',
    diagDamagedNames: 'Damaged file names',
    diagDuration: 'Duration',
    appVersionLabel: 'Version',
    infoStep1Desc: 'Set the receiver to Yahsat, frequency 11766, vertical polarization and symbol rate 27500; find Zelvan Media and record to USB in TS format (minimum 3 hours).',
    infoStep2Desc: 'Connect the USB to your phone, select the TS file(s) (Step 1) and the output folder (Step 2), then press Start extraction.',
    infoStep3Desc: 'After finishing, open the output folder or share files with devices on the same network using Wi-Fi sharing.',
    extractionStopped: 'Extraction stopped',
    genericError: 'Error',
  },
  fa: {
    satelliteLabel: 'ماهواره',
    frequencyLabel: 'فرکانس',
    symbolRateLabel: 'سیمبل ریت',
    polarisationLabel: 'پولاریزاسیون',
    verticalValue: 'عمودی',
    step1Kicker: 'مرحله 1',
    step2Kicker: 'مرحله 2',
    step3Kicker: 'مرحله 3',
    step1Title: 'فایل(های) ضبط شده ویدیویی را انتخاب کنید',
    step2Title: 'محل ذخیره فایل های استخراج شده',
    step3Title: 'استخراج',
    chooseFile: `افزودن فایل${ZWNJ}ها`,
    chooseDirectory: 'انتخاب پوشه',
    noFileSelected: 'هیچ فایلی انتخاب نشده',
    clearSelection: `پاک کردن فایل${ZWNJ}های انتخاب${ZWNJ}شده`,
    noDirectorySelected: 'محل: انتخاب نشده',
    startExtraction: 'شروع استخراج',
    cancel: 'لغو',
    stopping: 'در حال توقف...',
    progressTitle: 'پیشرفت',
    finishedTitle: 'استخراج کامل شد',
    statusRunning: 'در حال استخراج...',
    extractingFile: 'در حال استخراج:',
    openOutputFolder: 'باز کردن پوشه',
    shareOverWifi: 'اشتراک از طریق Wi-Fi',
    wifiShareTitle: 'اشتراک از طریق Wi-Fi',
    wifiShareStarting: 'در حال راه اندازی سرور...',
    wifiShareQrHint: 'با گوشی اسکن کنید تا به فایل ها دسترسی داشته باشید',
    wifiShareOpenBrowser: 'باز کردن مرورگر',
    wifiShareStop: 'توقف اشتراک گذاری',
    wifiShareRetry: 'تلاش مجدد',
    showFiles: 'نمایش فایل ها',
    hideFiles: 'بستن فایل ها',
    close: 'بازگشت',
    settingsTitle: 'تنظیمات',
    settingsLanguage: 'زبان',
    partial: 'ناقص',
    repaired: `ترمیم${ZWNJ}شده`,
    diagnosticsTitle: 'خلاصه استخراج',
    diagnosticsShow: 'نمایش جزئیات',
    diagnosticsHide: 'بستن جزئیات',
    diagnosticsHint: `اگر مشکلی دیدید، فایل گزارش را باز کنید تا نام فایل${ZWNJ}ها و جزئیات بازیابی را ببینید.`,
    openReport: 'باز کردن فایل گزارش',
    openLogDir: 'باز کردن پوشه لاگ',
    diagEndState: 'پایان ضبط',
    diagEndStateClean: `کامل — همه فایل${ZWNJ}ها عادی تمام شدند`,
    diagEndStateCleanWithTruncated: `عادی تمام شد — بعضی فایل${ZWNJ}ها ناقص${ZWNJ}اند`,
    diagEndStateMidHeader: 'در هدر فایل قطع شد — استریم ناگهان تمام شده',
    diagEndStateMidName: 'هنگام خواندن نام فایل قطع شد',
    diagEndStateCancelled: 'توسط کاربر متوقف شد',
    diagFiles: `فایل${ZWNJ}های استخراج${ZWNJ}شده`,
    diagFilesTruncated: `فایل${ZWNJ}های ناقص`,
    diagTotalRead: `حجم داده اسکن${ZWNJ}شده`,
    diagRejected: 'رکوردهای خراب رد شده',
    diagResyncs: 'بازیابی از خطای استریم',
    diagSkipped: `فایل${ZWNJ}های تکراری رد شده`,
    diagRepaired: `ترمیم${ZWNJ}شده`,
    diagCcErrors: 'خطای سیگنال (پکت گمشده)',
    diagDamagedNames: `نام فایل${ZWNJ}های آسیب${ZWNJ}دیده`,
    diagDuration: 'مدت زمان',
    appVersionLabel: 'نسخه',
    infoStep1Desc: 'رسیور را روی یاهست، فرکانس 11766، پولاریزاسیون عمودی و سیمبل ریت 27500 تنظیم کنید؛ کانال زلوان مدیا را پیدا کرده و پخش را روی فلش به فرمت TS ضبط کنید (حداقل 3 ساعت).',
    infoStep2Desc: 'فلش را به گوشی وصل کنید، فایل(های) TS را انتخاب کنید (مرحله 1) و پوشه خروجی را مشخص کنید (مرحله 2)، سپس شروع استخراج را بزنید.',
    infoStep3Desc: 'پس از اتمام، پوشه خروجی را باز کنید یا با اشتراک وای فای، فایل ها را با سایر دستگاه های همان شبکه به اشتراک بگذارید.',
    extractionStopped: 'استخراج متوقف شد',
    genericError: 'خطا',
  },
};

const LANG_STORAGE_KEY = 'zelvan-lang';

/** The text of `key` in language `lang` (English when `lang` names no table; the key itself when missing). */
function translate(lang, key) {
  const table = Object.prototype.hasOwnProperty.call(TEXTS, lang) ? TEXTS[lang] : TEXTS.en;
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

/** The language to start in: English only when the stored choice is exactly "en". */
function startLanguage(storedValue) {
  return storedValue === 'en' ? 'en' : 'fa';
}

// ---------------------------------------------------------------------------------------------
// Formatting (digits always Latin, the same units in both languages)
// ---------------------------------------------------------------------------------------------

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < KIB) return `${Math.trunc(n)} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

function formatDuration(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '0s';
  const total = Math.round(n / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

/** The last component of a path, splitting at "/" and "\"; a path without one shows as it is. */
function displayName(path) {
  const text = String(path);
  const pieces = text.split(/[\\/]/).filter((p) => p !== '');
  return pieces.length ? pieces[pieces.length - 1] : text;
}

function sourceSelectionText(lang, paths) {
  if (paths.length === 0) return translate(lang, 'noFileSelected');
  const names = paths.map(displayName);
  if (names.length === 1) return names[0];
  return lang === 'fa'
    ? `${names.length} فایل: ${names.join('، ')}`
    : `${names.length} files: ${names.join(', ')}`;
}

function outputSelectionText(lang, dir) {
  if (dir === null || dir === undefined || dir === '') return translate(lang, 'noDirectorySelected');
  return (lang === 'fa' ? 'محل: ' : 'Location: ') + displayName(dir);
}

function fileCountText(lang, n) {
  if (lang === 'fa') return `${n} فایل استخراج شده`;
  return `${n} extracted file${n === 1 ? '' : 's'}`;
}

function totalSize(files) {
  return files.reduce((sum, f) => sum + (Number(f.size) || 0), 0);
}

// Captions mix Persian words with Latin measures ("767.3 MB") and names of either direction.
// They are built as parts: plain text, or { text, dir } for a run that must keep its own
// direction; the page isolates such runs so that a right-to-left line does not reorder them.
function joinParts(parts) {
  return parts.map((p) => (typeof p === 'string' ? p : p.text)).join('');
}

const ltr = (text) => ({ text, dir: 'ltr' });
const own = (text) => ({ text: String(text), dir: 'auto' });

function finishedSummaryParts(lang, files) {
  const n = files.length;
  const word = lang === 'fa' ? 'فایل' : n === 1 ? 'file' : 'files';
  const total = totalSize(files);
  return total > 0 ? [`${n} ${word} • `, ltr(formatSize(total))] : [`${n} ${word}`];
}

function finishedSummaryText(lang, files) {
  return joinParts(finishedSummaryParts(lang, files));
}

function errorLineParts(lang, text) {
  return [`${translate(lang, 'genericError')}: `, own(text)];
}

function errorLine(lang, text) {
  return joinParts(errorLineParts(lang, text));
}

function currentFileParts(lang, name) {
  return [`${translate(lang, 'extractingFile')} `, own(name)];
}

/** An error of any shape as text: a text as it is, else its message, else its text form. */
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

/** The first of two spellings that is present, else the default. */
function pick(obj, first, second, fallback) {
  if (obj && obj[first] !== undefined && obj[first] !== null) return obj[first];
  if (obj && second && obj[second] !== undefined && obj[second] !== null) return obj[second];
  return fallback;
}

function num(obj, first, second) {
  const v = Number(pick(obj, first, second, 0));
  return Number.isFinite(v) ? v : 0;
}

/** What a `progress` event shows: bar percentage, percent text and caption. */
function progressView(lang, ev) {
  let percent = Number(pick(ev, 'percent', null, 0));
  if (!Number.isFinite(percent)) percent = 0;
  percent = Math.min(100, Math.max(0, percent));
  const fixed = percent.toFixed(1);
  const read = formatSize(num(ev, 'bytes_read', 'bytesRead'));
  const total = formatSize(num(ev, 'total_bytes', 'totalBytes'));
  const speed = num(ev, 'mbps').toFixed(1);
  const of = lang === 'fa' ? ' از ' : ' of ';
  const captionParts = [ltr(read), of, ltr(total), ' • ', ltr(`${speed} MB/s`)];
  return { width: `${fixed}%`, percentText: `${fixed}%`, caption: joinParts(captionParts), captionParts };
}

function toFileEntry(f) {
  return {
    name: String(pick(f, 'name', null, '')),
    size: Number(pick(f, 'size', null, 0)) || 0,
    truncated: Boolean(f && f.truncated),
    repaired: Boolean(f && f.repaired),
  };
}

/** The summary of a `finished` event and the final file list. */
function diagnosticsFrom(ev, files) {
  return {
    endState: String(pick(ev, 'end_state', 'endState', '')),
    totalBytesRead: num(ev, 'total_bytes_read', 'totalBytesRead'),
    elapsedMs: num(ev, 'elapsed_ms', 'elapsedMs'),
    rejectedHeaders: num(ev, 'rejected_headers', 'rejectedHeaders'),
    resyncCount: num(ev, 'resync_count', 'resyncCount'),
    skippedRepeats: num(ev, 'skipped_repeats', 'skippedRepeats'),
    ccDiscontinuities: num(ev, 'cc_discontinuities', 'ccDiscontinuities'),
    damagedNames: num(ev, 'damaged_names', 'damagedNames'),
    repairedFiles: num(ev, 'repaired_files', 'repairedFiles'),
    fileCount: files.length,
    truncatedCount: files.filter((f) => f.truncated).length,
  };
}

const MID_HEADER_STATES = ['mid-header', 'mid-magic2'];

function endStateText(lang, endState, truncatedCount) {
  if (endState === 'clean' && truncatedCount > 0) return translate(lang, 'diagEndStateCleanWithTruncated');
  if (endState === 'clean') return translate(lang, 'diagEndStateClean');
  if (endState === 'cancelled') return translate(lang, 'diagEndStateCancelled');
  if (MID_HEADER_STATES.includes(endState)) return translate(lang, 'diagEndStateMidHeader');
  if (endState === 'mid-filename') return translate(lang, 'diagEndStateMidName');
  return endState || '';
}

function endStateTone(endState, truncatedCount) {
  if (truncatedCount > 0) return 'warn';
  if (endState === 'clean') return 'ok';
  if (endState === 'cancelled') return null;
  if (MID_HEADER_STATES.includes(endState) || endState === 'mid-filename') return 'warn';
  return null;
}

/** The summary grid: cells of { label, value, tone } in display order. */
function summaryCells(lang, d) {
  const cells = [
    { key: 'diagFiles', value: String(d.fileCount), tone: null },
    { key: 'diagFilesTruncated', value: String(d.truncatedCount), tone: d.truncatedCount > 0 ? 'warn' : 'ok' },
    { key: 'diagEndState', value: endStateText(lang, d.endState, d.truncatedCount), tone: endStateTone(d.endState, d.truncatedCount) },
    { key: 'diagDuration', value: formatDuration(d.elapsedMs), tone: null },
    { key: 'diagTotalRead', value: formatSize(d.totalBytesRead), tone: null },
  ];
  const counters = [
    ['diagRepaired', d.repairedFiles, null],
    ['diagCcErrors', d.ccDiscontinuities, 'warn'],
    ['diagDamagedNames', d.damagedNames, 'warn'],
    ['diagResyncs', d.resyncCount, 'warn'],
    ['diagRejected', d.rejectedHeaders, 'warn'],
    ['diagSkipped', d.skippedRepeats, null],
  ];
  for (const [key, value, tone] of counters) {
    if (value > 0) cells.push({ key, value: String(value), tone });
  }
  return cells.map((c) => ({ label: translate(lang, c.key), value: c.value, tone: c.tone }));
}

/** Appends the paths not yet chosen, keeping the earlier order (a recording may come in parts). */
function appendUnique(existing, added) {
  const result = existing.slice();
  for (const p of added) {
    if (typeof p === 'string' && !result.includes(p)) result.push(p);
  }
  return result;
}

/** Puts a completed file into the list: replaces the entry of the same name in place, else appends. Returns its index. */
function upsertFile(files, file) {
  const i = files.findIndex((f) => f.name === file.name);
  if (i >= 0) {
    files[i] = file;
    return i;
  }
  files.push(file);
  return files.length - 1;
}

const WIFI_FALLBACK_ERROR = 'Error: Server did not start';

/** The address of a share answer that reports a running server, else null. */
function runningShareUrl(state) {
  if (state && state.running === true && typeof state.url === 'string' && state.url !== '') return state.url;
  return null;
}

const pure = {
  TEXTS, LANG_STORAGE_KEY, WIFI_FALLBACK_ERROR,
  translate, startLanguage, formatSize, formatDuration, displayName, sourceSelectionText,
  outputSelectionText, fileCountText, joinParts, finishedSummaryParts, finishedSummaryText, errorLineParts,
  errorLine, currentFileParts, errorText, pick, progressView,
  toFileEntry, diagnosticsFrom, endStateText, endStateTone, summaryCells, appendUnique, upsertFile,
  runningShareUrl,
};

// ---------------------------------------------------------------------------------------------
// The page (web view only)
// ---------------------------------------------------------------------------------------------

function runPage(window) {
  const document = window.document;
  const $ = (id) => document.getElementById(id);

  const COPY_TINT_MS = 700;

  // Page state.
  let lang = 'fa';
  let sourcePaths = [];
  let outputDir = null;
  let extracting = false;
  let files = [];
  // Names completed from several copies in this run: the fileRepaired event comes just before
  // the fileCompleted that draws the file's row.
  let repairedNames = new Set();
  let unlisten = null;
  let unlistenReport = null;
  let fileListCollapsed = true;
  let diagCollapsed = true;
  let lastDiagnostics = null;
  let lastReportPath = null;
  let lastLogDir = null;
  let currentWifiUrl = null;
  let wifiBusy = false;
  // Each run gets a number so that a late event of an earlier run cannot touch the new one.
  let runId = 0;

  const el = {};
  for (const id of [
    'settingsBtn', 'settingsMenu', 'langSelect', 'appVersionRow', 'appVersionValue',
    'appVersionBadge', 'extractorScreen', 'brandLogo', 'satelliteToggleBtn', 'satChevron',
    'instructionsDropdown', 'sourcePathBox', 'clearFilesBtn', 'chooseFileBtn', 'outputPathBox',
    'chooseDirBtn', 'startBtn', 'resultsCard', 'resultsSpinner', 'resultsCheck', 'resultsTitle',
    'resultsCaption', 'progressPercent', 'progressBarTrack', 'progressFill', 'fileListSection',
    'fileListToggleBtn', 'fileCount', 'fileListToggleText', 'fileListChevron', 'fileListWrap',
    'fileList', 'diagnosticsSection', 'diagnosticsToggleBtn', 'diagnosticsToggleText',
    'diagnosticsWrap', 'diagnosticsGrid', 'openReportBtn', 'openLogDirBtn', 'diagnosticsHint',
    'wifiShareAction', 'openFolderBtn', 'shareWifiBtn', 'wifiScreen', 'backToExtractorBtn',
    'wifiStarting', 'wifiRunning', 'wifiError', 'qrImage', 'wifiUrlBox', 'wifiUrl',
    'openBrowserBtn', 'stopWifiBtn', 'wifiErrorMsg', 'retryWifiBtn',
  ]) {
    el[id] = $(id);
  }

  const t = (key) => translate(lang, key);
  const show = (node, visible) => { node.hidden = !visible; };

  function writeParts(node, parts) {
    node.replaceChildren(...parts.map((p) => {
      if (typeof p === 'string') return document.createTextNode(p);
      const run = document.createElement('bdi');
      run.dir = p.dir;
      run.textContent = p.text;
      return run;
    }));
  }

  function setCaption(partsOrText) {
    writeParts(el.resultsCaption, typeof partsOrText === 'string' ? [partsOrText] : partsOrText);
  }

  // --- bridge -------------------------------------------------------------------------------

  const bridge = window.nativeBridge;

  function invoke(command, args) {
    return bridge.invoke(command, args);
  }

  async function focusWindow() {
    try {
      await bridge.focusWindow();
    } catch (_) {
      // Focusing is a courtesy before a dialog; the dialog works without it.
    }
  }

  function stopListener(stop) {
    if (stop) stop();
  }

  function stopExtractionListener() {
    stopListener(unlisten);
    unlisten = null;
  }

  function stopReportListener() {
    stopListener(unlistenReport);
    unlistenReport = null;
  }

  function stopListeners() {
    stopExtractionListener();
    stopReportListener();
  }

  // A run that failed, or could not start: the card says so in its caption.
  function failRun(text) {
    setRunning(false);
    setMode('error');
    setCaption(errorLineParts(lang, text));
    stopListeners();
  }

  // --- error display ------------------------------------------------------------------------

  function showError(err) {
    const text = errorText(err);
    console.error(text);
    setCaption(errorLineParts(lang, text));
    bridge.showMessage(errorLine(lang, text), { kind: 'error' }).catch((e) => console.warn('error dialog failed:', e));
  }

  // Runs an action; anything it throws or rejects with goes to the error display.
  function guarded(action) {
    return (...args) => {
      Promise.resolve()
        .then(() => action(...args))
        .catch(showError);
    };
  }

  // --- texts --------------------------------------------------------------------------------

  function setLang(l) {
    lang = l;
    document.documentElement.lang = l;
    document.documentElement.dir = l === 'fa' ? 'rtl' : 'ltr';
    try {
      window.localStorage.setItem(LANG_STORAGE_KEY, l);
    } catch (_) {
      // Without storage the choice lasts for this page only.
    }
    el.langSelect.value = l;
    for (const node of document.querySelectorAll('[data-i18n]')) {
      node.textContent = t(node.getAttribute('data-i18n'));
    }
    // The title follows through its data-i18n key; a finished or stopped run's caption is its
    // summary, written anew.
    if (['finishedTitle', 'extractionStopped'].includes(el.resultsTitle.dataset.i18n)) {
      setCaption(finishedSummaryParts(lang, files));
    }
    writeSelectionTexts();
    writeFileCount();
    writeFileFold();
    renderDiagnostics();
    writeStartButton();
  }

  function readStoredLang() {
    try {
      return window.localStorage.getItem(LANG_STORAGE_KEY);
    } catch (_) {
      return null;
    }
  }

  function writeSelectionTexts() {
    el.sourcePathBox.textContent = sourceSelectionText(lang, sourcePaths);
    el.sourcePathBox.classList.toggle('empty', sourcePaths.length === 0);
    el.sourcePathBox.title = sourcePaths.join('\n');
    el.outputPathBox.textContent = outputSelectionText(lang, outputDir);
    el.outputPathBox.classList.toggle('empty', !outputDir);
    el.outputPathBox.title = outputDir || '';
    show(el.clearFilesBtn, sourcePaths.length > 0);
    el.clearFilesBtn.title = t('clearSelection');
    el.clearFilesBtn.setAttribute('aria-label', t('clearSelection'));
  }

  function writeStartButton() {
    const cancelling = el.startBtn.dataset.stopping === 'true';
    el.startBtn.textContent = cancelling ? t('stopping') : extracting ? t('cancel') : t('startExtraction');
    el.startBtn.classList.toggle('btn-danger', extracting);
    el.startBtn.classList.toggle('btn-outline', !extracting);
  }

  function setRunning(running) {
    extracting = running;
    el.startBtn.dataset.stopping = 'false';
    el.startBtn.disabled = false;
    el.chooseFileBtn.disabled = running;
    el.chooseDirBtn.disabled = running;
    el.clearFilesBtn.disabled = running;
    writeStartButton();
  }

  // --- results card -------------------------------------------------------------------------

  // Through data-i18n, so that a change of language rewrites it like every other fixed text.
  function setResultsTitle(key) {
    el.resultsTitle.dataset.i18n = key;
    el.resultsTitle.textContent = t(key);
  }

  function setMode(mode) {
    for (const m of ['running', 'complete', 'error']) el.resultsCard.classList.toggle(m, m === mode);
  }

  function setProgress(width, text) {
    el.progressFill.style.width = width;
    el.progressPercent.textContent = text;
    el.progressBarTrack.setAttribute('aria-valuenow', String(parseFloat(width) || 0));
  }

  function writeFileCount() {
    el.fileCount.textContent = fileCountText(lang, files.length);
  }

  // A folding section: its body and button open or not, and the button's text to match.
  function writeFold(wrap, button, text, collapsed, showKey, hideKey) {
    wrap.classList.toggle('open', !collapsed);
    button.classList.toggle('open', !collapsed);
    button.setAttribute('aria-expanded', String(!collapsed));
    text.textContent = t(collapsed ? showKey : hideKey);
  }

  function writeFileFold() {
    writeFold(el.fileListWrap, el.fileListToggleBtn, el.fileListToggleText, fileListCollapsed, 'showFiles', 'hideFiles');
  }

  function fileItem(file) {
    const li = document.createElement('li');
    li.className = 'file-row';
    const badge = document.createElement('span');
    badge.className = 'file-badge';
    badge.setAttribute('aria-hidden', 'true');
    badge.textContent = '✓';
    const name = document.createElement('span');
    name.className = 'file-name';
    name.dir = 'auto';
    name.textContent = file.name;
    li.append(badge, name);
    // Tags go through data-i18n, so that a change of language rewrites them in place.
    const tag = (key, className) => {
      const node = document.createElement('span');
      node.className = className;
      node.setAttribute('data-i18n', key);
      node.textContent = t(key);
      li.append(node);
    };
    if (file.truncated) tag('partial', 'file-tag');
    if (file.repaired) tag('repaired', 'file-tag repaired');
    const size = document.createElement('span');
    size.className = 'file-size';
    size.dir = 'ltr';
    size.textContent = formatSize(file.size);
    li.append(size);
    return li;
  }

  function showFileList() {
    writeFileCount();
    fileListCollapsed = true;
    writeFileFold();
    show(el.fileListSection, true);
  }

  function resetResults() {
    files = [];
    repairedNames = new Set();
    el.fileList.replaceChildren();
    show(el.fileListSection, false);
    fileListCollapsed = true;
    writeFileFold();
    show(el.wifiShareAction, false);
    show(el.openFolderBtn, false);
    show(el.shareWifiBtn, false);
    setProgress('0%', '0%');
    setMode('running');
    setResultsTitle('progressTitle');
  }

  function renderDiagnostics() {
    if (!lastDiagnostics) {
      el.diagnosticsGrid.replaceChildren();
      return;
    }
    const cells = summaryCells(lang, lastDiagnostics).map((c) => {
      const cell = document.createElement('div');
      cell.className = c.tone ? `diag-cell ${c.tone}` : 'diag-cell';
      const label = document.createElement('div');
      label.className = 'diag-label';
      label.textContent = c.label;
      const value = document.createElement('div');
      value.className = 'diag-value';
      value.dir = 'auto';
      value.textContent = c.value;
      cell.append(label, value);
      return cell;
    });
    el.diagnosticsGrid.replaceChildren(...cells);
    writeDiagFold();
    el.openReportBtn.disabled = !lastReportPath;
    el.openLogDirBtn.disabled = !lastLogDir;
  }

  function writeDiagFold() {
    writeFold(el.diagnosticsWrap, el.diagnosticsToggleBtn, el.diagnosticsToggleText, diagCollapsed,
      'diagnosticsShow', 'diagnosticsHide');
  }

  function clearDiagnostics() {
    lastDiagnostics = null;
    lastReportPath = null;
    lastLogDir = null;
    renderDiagnostics();
    show(el.diagnosticsSection, false);
  }

  // --- extraction events --------------------------------------------------------------------

  function onExtractionEvent(run, payload) {
    if (run !== runId || !payload || typeof payload !== 'object') return;
    switch (payload.type) {
      case 'fileStarted':
        setCaption(currentFileParts(lang, pick(payload, 'name', null, '')));
        break;
      case 'fileRepaired':
        repairedNames.add(String(pick(payload, 'name', null, '')));
        break;
      case 'fileCompleted': {
        const file = toFileEntry(payload);
        file.repaired = repairedNames.has(file.name);
        const before = files.length;
        const i = upsertFile(files, file);
        const item = fileItem(file);
        if (files.length > before) el.fileList.append(item);
        else if (el.fileList.children[i]) el.fileList.children[i].replaceWith(item);
        showFileList();
        break;
      }
      case 'progress': {
        const view = progressView(lang, payload);
        setProgress(view.width, view.percentText);
        setCaption(view.captionParts);
        break;
      }
      case 'finished':
        onFinished(payload);
        break;
      case 'failed':
        failRun(String(pick(payload, 'message', null, '')));
        break;
      default:
        break; // started, sourceOpened and the incident events are for the log and the report
    }
  }

  function onFinished(ev) {
    setRunning(false);
    if (Array.isArray(ev.files)) files = ev.files.map(toFileEntry);
    lastDiagnostics = diagnosticsFrom(ev, files);
    // The final list also holds the file cut off by the end of the data, which never had a
    // fileCompleted event, and the final state of every repeated name: draw the list from it.
    el.fileList.replaceChildren(...files.map(fileItem));
    if (lastDiagnostics.endState === 'cancelled') {
      setMode('error');
      setResultsTitle('extractionStopped');
    } else {
      setMode('complete');
      setResultsTitle('finishedTitle');
      setProgress('100%', '100%');
    }
    setCaption(finishedSummaryParts(lang, files));
    if (files.length > 0) {
      showFileList();
    } else {
      writeFileCount();
      show(el.fileListSection, false);
    }
    renderDiagnostics();
    show(el.diagnosticsSection, true);
    if (outputDir) {
      show(el.wifiShareAction, true);
      show(el.openFolderBtn, true);
      show(el.shareWifiBtn, files.length > 0);
    }
    stopExtractionListener();
  }

  function onReportReady(run, payload) {
    if (run !== runId) return;
    lastReportPath = pick(payload, 'reportPath', 'report_path', null);
    lastLogDir = pick(payload, 'logDir', 'log_dir', null);
    renderDiagnostics();
  }

  // --- extractor actions --------------------------------------------------------------------

  async function chooseFiles() {
    await focusWindow();
    const picked = await invoke('pick_source_files', {});
    if (Array.isArray(picked) && picked.length > 0) {
      sourcePaths = appendUnique(sourcePaths, picked);
      writeSelectionTexts();
    }
  }

  async function chooseDir() {
    await focusWindow();
    const picked = await invoke('pick_output_directory', {});
    if (typeof picked === 'string' && picked !== '') {
      outputDir = picked;
      writeSelectionTexts();
    }
  }

  function clearFiles() {
    if (extracting) return;
    sourcePaths = [];
    writeSelectionTexts();
  }

  async function startExtraction() {
    if (sourcePaths.length === 0) throw new Error(t('noFileSelected'));
    if (!outputDir) throw new Error(t('noDirectorySelected'));

    const run = ++runId;
    resetResults();
    setCaption(t('statusRunning'));
    show(el.resultsCard, true);
    setRunning(true);

    stopListeners();
    clearDiagnostics();

    try {
      unlisten = await bridge.listen('extraction-event', (e) => onExtractionEvent(run, e && e.payload));
      unlistenReport = await bridge.listen('diagnostic-report-ready', (e) => onReportReady(run, e && e.payload));
      await invoke('start_extraction', { sourcePaths: sourcePaths.slice(), outputDir });
    } catch (err) {
      // A refused start shows only in the caption: the card says what happened.
      if (run !== runId) return;
      failRun(errorText(err));
    }
  }

  async function cancelExtraction() {
    el.startBtn.disabled = true;
    el.startBtn.dataset.stopping = 'true';
    writeStartButton();
    try {
      await invoke('cancel_extraction', {});
      if (extracting) setCaption(t('stopping'));
    } catch (err) {
      el.startBtn.dataset.stopping = 'false';
      el.startBtn.disabled = false;
      writeStartButton();
      throw err;
    }
  }

  function onStartClick() {
    return extracting ? cancelExtraction() : startExtraction();
  }

  async function openReport() {
    if (!lastReportPath) return;
    await invoke('open_path', { path: lastReportPath });
  }

  async function openLogDir() {
    if (!lastLogDir) return;
    await invoke('open_path', { path: lastLogDir });
  }

  async function openFolder() {
    if (!outputDir) return;
    await invoke('open_path', { path: outputDir });
  }

  // --- menus --------------------------------------------------------------------------------

  // A drop-down menu and the button that opens it; the menu's visibility is its state.
  function setMenu(menu, button, open) {
    show(menu, open);
    button.setAttribute('aria-expanded', String(open));
    button.classList.toggle('open', open);
  }

  const settingsMenuOpen = () => !el.settingsMenu.hidden;
  const infoMenuOpen = () => !el.instructionsDropdown.hidden;
  const setSettingsMenu = (open) => setMenu(el.settingsMenu, el.settingsBtn, open);
  const setInfoMenu = (open) => setMenu(el.instructionsDropdown, el.satelliteToggleBtn, open);

  function onDocumentClick(e) {
    const target = e.target;
    if (settingsMenuOpen() && !el.settingsMenu.contains(target) && !el.settingsBtn.contains(target)) {
      setSettingsMenu(false);
    }
    if (infoMenuOpen() && !el.instructionsDropdown.contains(target) && !el.satelliteToggleBtn.contains(target)) {
      setInfoMenu(false);
    }
  }

  // --- Wi-Fi share screen -------------------------------------------------------------------

  function showScreen(wifi) {
    el.extractorScreen.classList.toggle('is-active', !wifi);
    el.wifiScreen.classList.toggle('is-active', wifi);
    document.querySelector('.content').scrollTop = 0;
  }

  function showWifiPane(pane) {
    show(el.wifiStarting, pane === 'starting');
    show(el.wifiRunning, pane === 'running');
    show(el.wifiError, pane === 'error');
  }

  function setWifiButtonsDisabled(disabled) {
    el.openBrowserBtn.disabled = disabled;
    el.stopWifiBtn.disabled = disabled;
    el.retryWifiBtn.disabled = disabled;
  }

  function openWifiScreen() {
    setInfoMenu(false);
    setSettingsMenu(false);
    showScreen(true);
    startWifiShare();
  }

  async function startWifiShare() {
    if (!outputDir || wifiBusy) return;
    wifiBusy = true;
    setWifiButtonsDisabled(true);
    showWifiPane('starting');
    try {
        const state = await invoke('start_wifi_share', { outputDir });
      const url = runningShareUrl(state);
      if (url === null) {
        el.wifiErrorMsg.textContent = WIFI_FALLBACK_ERROR;
        showWifiPane('error');
      } else {
        currentWifiUrl = url;
        el.wifiUrl.textContent = url;
        showWifiPane('running');
        invoke('generate_qr', { url })
          .then((src) => { el.qrImage.src = String(src); })
          .catch((e) => console.warn('QR image failed:', e));
      }
    } catch (err) {
      el.wifiErrorMsg.textContent = errorText(err);
      showWifiPane('error');
    } finally {
      wifiBusy = false;
      setWifiButtonsDisabled(false);
    }
  }

  async function stopWifiShare() {
    try {
        await invoke('stop_wifi_share', {});
    } catch (e) {
      console.warn('stopping the share failed:', e);
    }
    currentWifiUrl = null;
    showScreen(false);
  }

  function tintUrlBox() {
    el.wifiUrlBox.classList.add('copied');
    window.setTimeout(() => el.wifiUrlBox.classList.remove('copied'), COPY_TINT_MS);
  }

  function copyWithTextArea(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    document.body.append(area);
    try {
      area.select();
      document.execCommand('copy');
    } finally {
      area.remove();
    }
  }

  async function copyWifiUrl() {
    if (!currentWifiUrl) return;
    const clipboard = window.navigator && window.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') {
      await clipboard.writeText(currentWifiUrl);
    } else {
      copyWithTextArea(currentWifiUrl);
    }
    tintUrlBox();
  }

  async function openInBrowser() {
    if (!currentWifiUrl) return;
    await bridge.openExternal(currentWifiUrl);
  }

  // --- boot ---------------------------------------------------------------------------------

  function wire() {
    el.settingsBtn.addEventListener('click', () => {
      const open = !settingsMenuOpen();
      if (open) setInfoMenu(false);
      setSettingsMenu(open);
    });
    el.langSelect.addEventListener('change', () => setLang(el.langSelect.value === 'en' ? 'en' : 'fa'));
    el.satelliteToggleBtn.addEventListener('click', () => setInfoMenu(!infoMenuOpen()));
    document.addEventListener('click', onDocumentClick);

    const useFallbackLogo = () => {
      if (!el.brandLogo.src.endsWith('brand-logo-reference.jpg')) el.brandLogo.src = 'brand-logo-reference.jpg';
    };
    el.brandLogo.addEventListener('error', useFallbackLogo);
    // The logo may have failed before this script ran.
    if (el.brandLogo.complete && el.brandLogo.naturalWidth === 0 && el.brandLogo.getAttribute('src')) useFallbackLogo();

    el.chooseFileBtn.addEventListener('click', guarded(chooseFiles));
    el.chooseDirBtn.addEventListener('click', guarded(chooseDir));
    el.clearFilesBtn.addEventListener('click', clearFiles);
    el.startBtn.addEventListener('click', guarded(onStartClick));

    el.fileListToggleBtn.addEventListener('click', () => {
      fileListCollapsed = !fileListCollapsed;
      writeFileFold();
    });
    el.diagnosticsToggleBtn.addEventListener('click', () => {
      diagCollapsed = !diagCollapsed;
      writeDiagFold();
    });
    el.openReportBtn.addEventListener('click', guarded(openReport));
    el.openLogDirBtn.addEventListener('click', guarded(openLogDir));
    el.openFolderBtn.addEventListener('click', guarded(openFolder));
    el.shareWifiBtn.addEventListener('click', openWifiScreen);

    el.backToExtractorBtn.addEventListener('click', () => showScreen(false));
    el.retryWifiBtn.addEventListener('click', () => startWifiShare());
    el.stopWifiBtn.addEventListener('click', () => stopWifiShare());
    el.openBrowserBtn.addEventListener('click', guarded(openInBrowser));
    el.wifiUrlBox.addEventListener('click', guarded(copyWifiUrl));
    el.wifiUrlBox.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar') {
        e.preventDefault();
        guarded(copyWifiUrl)();
      }
    });

    window.addEventListener('beforeunload', stopListeners);
  }

  function resetPage() {
    showScreen(false);
    setSettingsMenu(false);
    setInfoMenu(false);
    show(el.resultsCard, false);
    resetResults();
    setCaption('');
    setRunning(false);
    diagCollapsed = true;
    clearDiagnostics();
    writeDiagFold();
    showWifiPane('starting');
  }

  function showVersion() {
    invoke('get_app_version', {})
      .then((version) => {
        if (version === null || version === undefined || String(version) === '') return;
        el.appVersionValue.textContent = String(version);
        show(el.appVersionRow, true);
        el.appVersionBadge.textContent = `v${version}`;
      })
      .catch((e) => console.warn('version unavailable:', e));
  }

  wire();
  lang = startLanguage(readStoredLang());
  resetPage();
  setLang(lang);
  showVersion();
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = pure;
} else if (typeof window !== 'undefined' && window.document) {
  runPage(window);
}
