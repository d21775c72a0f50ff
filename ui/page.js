// The page: wires the extractor screen and the Wi-Fi share screen to the document and to
// nativeBridge, which the program injects as a user script at document start, before any script
// of the page runs.
//
// Every text that can come from broadcast data or the file system (file names, paths, error
// texts) is written with textContent, never as HTML.
import {
  currentFileParts, errorLine, errorLineParts, fileCountText, finishedSummaryParts, progressCaptionParts,
  progressPercent,
} from './captions.js';
import { errorText, formatSize } from './format.js';
import { applyLanguage, storedLanguage, storeLanguage } from './language.js';
import { diagnosticsFrom, pick, toFileEntry } from './payloads.js';
import { appendUnique, outputSelectionText, sourceSelectionText } from './selection.js';
import { summaryCells } from './summary.js';
import { translate } from './texts.js';

/** Puts a completed file into the list: replaces the entry of the same name in place, else appends. Returns its index. */
export function upsertFile(files, file) {
  const i = files.findIndex((f) => f.name === file.name);
  if (i >= 0) {
    files[i] = file;
    return i;
  }
  files.push(file);
  return files.length - 1;
}

export const WIFI_FALLBACK_ERROR = 'Error: Server did not start';

/** The address of a share answer that reports a running server, else null. */
export function runningShareUrl(state) {
  if (state && state.running === true && typeof state.url === 'string' && state.url !== '') return state.url;
  return null;
}

export function startPage(window) {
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
    storeLanguage(window, l);
    applyLanguage(document, l);
    el.langSelect.value = l;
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
        const percent = progressPercent(payload);
        setProgress(percent, percent);
        setCaption(progressCaptionParts(lang, payload));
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
  lang = storedLanguage(window);
  resetPage();
  setLang(lang);
  showVersion();
}
