// The results card under the three steps, and the folder and share buttons after it: a run (see
// run.js) drawn in the page's language.
import { captionParts, fileCountText, percentText } from './captions.js';
import { elements, setFold, setParts, setText, show } from './dom.js';
import { fileListView } from './file_list.js';
import { foundNothing, incompleteCount, isActive, readBefore } from './run.js';
import { summaryCells } from './summary.js';
import { translate } from './texts.js';

const TITLES = {
  running: 'progressTitle', stopping: 'progressTitle', failed: 'failedTitle',
  complete: 'finishedTitle', stopped: 'extractionStopped',
};

/** The sentence above the file list: what a run without files or with incomplete ones means. */
export function runNoticeKey(run) {
  if (foundNothing(run)) return 'noRecordsFound';
  if (readBefore(run)) return 'allReadBefore';
  if (incompleteCount(run) > 0) return 'incompleteAdvice';
  return null;
}

function summaryCell(document, { label, value, tone }) {
  const cell = document.createElement('div');
  cell.className = tone ? `diag-cell ${tone}` : 'diag-cell';
  const labelNode = document.createElement('div');
  labelNode.className = 'diag-label';
  labelNode.textContent = label;
  const valueNode = document.createElement('div');
  valueNode.className = 'diag-value';
  valueNode.dir = 'auto';
  valueNode.textContent = value;
  cell.append(labelNode, valueNode);
  return cell;
}

/** The drawing function of the card: draw(run or null, lang, whether the summary is unfolded). */
export function resultsCard(document) {
  const el = elements(document, [
    'resultsCard', 'resultsTitle', 'resultsCaption', 'progressPercent', 'progressBarTrack', 'progressFill', 'runNotice',
    'fileListSection', 'fileCount', 'fileListToggleBtn', 'fileListToggleText', 'fileListWrap', 'fileList',
    'diagnosticsSection', 'diagnosticsToggleBtn', 'diagnosticsToggleText', 'diagnosticsWrap', 'diagnosticsGrid',
    'openReportBtn', 'openLogDirBtn', 'wifiShareAction', 'openFolderBtn', 'shareWifiBtn',
  ]);
  const drawFiles = fileListView(el.fileList);
  let drawnGrid = { summary: null, lang: null };

  function drawGrid(summary, lang) {
    if (summary === drawnGrid.summary && lang === drawnGrid.lang) return;
    drawnGrid = { summary, lang };
    el.diagnosticsGrid.replaceChildren(...(summary ? summaryCells(lang, summary).map((c) => summaryCell(document, c)) : []));
  }

  return function draw(run, lang, summaryOpen) {
    const t = (key) => translate(lang, key);
    const ended = run !== null && (run.phase === 'complete' || run.phase === 'stopped');
    show(el.wifiShareAction, ended);
    show(el.openFolderBtn, ended);
    show(el.shareWifiBtn, ended && run.files.length > 0);
    show(el.resultsCard, run !== null);
    if (run === null) return;

    const nothing = foundNothing(run);
    el.resultsCard.classList.toggle('running', isActive(run));
    el.resultsCard.classList.toggle('complete', run.phase === 'complete' && !nothing);
    // A run that found nothing is no success: it looks like a stopped one.
    el.resultsCard.classList.toggle('error', run.phase === 'stopped' || run.phase === 'failed' || nothing);
    setText(el.resultsTitle, t(nothing ? 'noFilesTitle' : readBefore(run) ? 'nothingNewTitle' : TITLES[run.phase]));
    setParts(el.resultsCaption, captionParts(lang, run.caption, run.files));
    el.progressFill.style.width = `${run.percent}%`;
    setText(el.progressPercent, percentText(lang, run.percent, run.phase === 'complete'));
    el.progressPercent.dir = lang === 'fa' ? 'rtl' : 'ltr';
    el.progressBarTrack.setAttribute('aria-valuenow', String(run.percent));
    const notice = runNoticeKey(run);
    show(el.runNotice, notice !== null);
    setText(el.runNotice, notice === null ? '' : t(notice));
    el.runNotice.classList.toggle('warn', notice === 'noRecordsFound');

    show(el.fileListSection, run.files.length > 0);
    setText(el.fileCount, fileCountText(lang, run.files.length));
    setFold(el.fileListWrap, el.fileListToggleBtn, el.fileListToggleText, run.filesOpen,
      t(run.filesOpen ? 'hideFiles' : 'showFiles'));
    drawFiles(run.files, lang);

    show(el.diagnosticsSection, run.summary !== null);
    setFold(el.diagnosticsWrap, el.diagnosticsToggleBtn, el.diagnosticsToggleText, summaryOpen,
      t(summaryOpen ? 'diagnosticsHide' : 'diagnosticsShow'));
    drawGrid(run.summary, lang);
    el.openReportBtn.disabled = !run.reportPath;
    el.openLogDirBtn.disabled = !run.logDir;
  };
}
