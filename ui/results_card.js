// The results card under the three steps, and the folder and share buttons after it: a run (see
// run.js) drawn in the page's language.
import { captionParts, fileCountText, joinParts, measuresParts, percentText } from './captions.js';
import { elements, setFold, setParts, setText, show } from './dom.js';
import { failureWording } from './failures.js';
import { fileListView } from './file_list.js';
import { formatPercent } from './format.js';
import { endKind, incompleteCount, isActive } from './run.js';
import { summaryCells } from './summary.js';
import { fillText, translate } from './texts.js';

/**
 * Each way a run ends, as the card shows it: the title, the badge's sign, the notice under the
 * bar (a text key, or 'failure' for the failure's own why), and which actions make sense.
 * `folder` and `share` need files: an empty output folder is not worth opening.
 */
export const END_STATES = {
  complete: { title: 'finishedTitle', icon: '✓', notice: null, folder: true, share: true },
  incomplete: { title: 'incompleteTitle', icon: '!', notice: 'incompleteAdvice', folder: true, share: true },
  // The folder holds the files of the earlier runs: worth opening and sharing.
  readBefore: { title: 'nothingNewTitle', icon: '✓', notice: 'allReadBefore', folder: true, share: true, withoutFiles: true },
  empty: { title: 'noFilesTitle', icon: '?', notice: 'noRecordsFound', folder: false, share: false },
  stopped: { title: 'extractionStopped', icon: '■', notice: 'stoppedAdvice', folder: true, share: true },
  diskFull: { title: 'diskFullTitle', icon: '!', notice: 'failure', folder: true, share: false },
  failed: { title: 'failedTitle', icon: '✕', notice: 'failure', folder: true, share: false },
};

/** The key of the sentence under the bar, null when there is none ('failure': the failure's why). */
export function runNoticeKey(run) {
  const end = endKind(run);
  if (end === null) return null;
  if (end === 'stopped' && run.files.length === 0) return 'stoppedEmptyAdvice';
  return END_STATES[end].notice;
}

/** The sentence under the bar in `lang` ('' for none), and the system's words for a failure. */
export function runNotice(lang, run) {
  const key = runNoticeKey(run);
  if (key === null) return { text: '', detail: '' };
  if (key === 'failure') {
    const { why, detail } = failureWording(lang, run.failure);
    const saved = run.files.length > 0 ? fillText(lang, translate(lang, 'savedBeforeFailure'), { n: run.files.length }) : '';
    return { text: [why, saved].filter(Boolean).join(' '), detail };
  }
  const text = fillText(lang, translate(lang, key), { n: incompleteCount(run), total: run.files.length });
  return { text, detail: '' };
}

/** The files as the list shows them: the incomplete ones first, each group in its own order. */
export function listedFiles(files) {
  const incomplete = files.filter((f) => f.truncated);
  return incomplete.length === 0 ? files : [...incomplete, ...files.filter((f) => !f.truncated)];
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
    'resultsCard', 'resultsTitle', 'resultsCaption', 'resultsIcon', 'progressMeasures', 'progressPercent', 'progressBarTrack',
    'progressFill', 'runAnnouncement', 'runNotice', 'runDetail',
    'fileListSection', 'fileCount', 'fileListToggleBtn', 'fileListToggleText', 'fileListWrap', 'fileList',
    'diagnosticsSection', 'diagnosticsToggleBtn', 'diagnosticsToggleText', 'diagnosticsWrap', 'diagnosticsGrid',
    'openReportBtn', 'openLogDirBtn', 'wifiShareAction', 'openFolderBtn', 'shareWifiBtn',
  ]);
  const drawFiles = fileListView(el.fileList);
  let drawnGrid = { summary: null, lang: null };
  let ordered = { files: null, listed: [] };

  function drawGrid(summary, lang) {
    if (summary === drawnGrid.summary && lang === drawnGrid.lang) return;
    drawnGrid = { summary, lang };
    el.diagnosticsGrid.replaceChildren(...(summary ? summaryCells(lang, summary).map((c) => summaryCell(document, c)) : []));
  }

  return function draw(run, lang, summaryOpen) {
    const t = (key) => translate(lang, key);
    const end = endKind(run);
    const state = end === null ? null : END_STATES[end];
    const hasFiles = run !== null && run.files.length > 0;
    const filesThere = hasFiles || (state !== null && state.withoutFiles === true);
    show(el.wifiShareAction, state !== null && state.folder && filesThere);
    show(el.openFolderBtn, state !== null && state.folder && filesThere);
    show(el.shareWifiBtn, state !== null && state.share && filesThere);
    show(el.resultsCard, run !== null);
    if (run === null) return;

    el.resultsCard.classList.toggle('running', end === null);
    el.resultsCard.classList.toggle('complete', end === 'complete' || end === 'incomplete');
    // A run that found nothing is no success: it looks like a stopped one.
    el.resultsCard.classList.toggle('error', end === 'empty' || end === 'stopped' || end === 'diskFull' || end === 'failed');
    for (const kind of Object.keys(END_STATES)) el.resultsCard.classList.toggle(`end-${kind}`, end === kind);
    setText(el.resultsIcon, state === null ? '' : state.icon);
    setText(el.resultsTitle, t(state === null ? 'progressTitle' : state.title));
    setParts(el.resultsCaption, captionParts(lang, run));
    setParts(el.progressMeasures, end === null ? measuresParts(lang, run.measures) : []);
    show(el.progressMeasures, end === null && run.measures !== null);
    el.progressFill.style.width = `${run.percent}%`;
    const percent = percentText(lang, run.percent, run.phase === 'complete');
    setText(el.progressPercent, percent);
    el.progressPercent.dir = lang === 'fa' ? 'rtl' : 'ltr';
    el.progressBarTrack.setAttribute('aria-valuenow', String(run.percent));
    el.progressBarTrack.setAttribute('aria-valuetext', run.phase === 'complete' ? percent : formatPercent(lang, run.percent));
    el.progressBarTrack.setAttribute('aria-label', t('progressLabel'));
    const notice = runNotice(lang, run);
    setText(el.runAnnouncement, end === null ? t('statusRunning')
      : [t(state.title), joinParts(captionParts(lang, run)), notice.text].filter(Boolean).join('. '));
    show(el.runNotice, notice.text !== '');
    setText(el.runNotice, notice.text);
    show(el.runDetail, notice.detail !== '');
    // The system's words keep their own direction after the label.
    setParts(el.runDetail, notice.detail === '' ? [] : [t('failureDetail'), { text: notice.detail, dir: 'auto' }]);
    // A run that broke off has no share to tell: its bar would only say 0 %.
    const brokeOff = end === 'failed' || end === 'diskFull';
    show(el.progressPercent, !brokeOff);
    show(el.progressBarTrack, !brokeOff);

    show(el.fileListSection, hasFiles);
    setText(el.fileCount, fileCountText(lang, run.files.length, incompleteCount(run)));
    setFold(el.fileListWrap, el.fileListToggleBtn, el.fileListToggleText, run.filesOpen,
      t(run.filesOpen ? 'hideFiles' : 'showFiles'));
    if (ordered.files !== run.files) ordered = { files: run.files, listed: listedFiles(run.files) };
    el.fileList.setAttribute('aria-label', t('fileListLabel'));
    drawFiles(ordered.listed, lang);

    show(el.diagnosticsSection, run.summary !== null);
    setFold(el.diagnosticsWrap, el.diagnosticsToggleBtn, el.diagnosticsToggleText, summaryOpen,
      t(summaryOpen ? 'diagnosticsHide' : 'diagnosticsShow'));
    drawGrid(run.summary, lang);
    el.openReportBtn.disabled = !run.reportPath;
    el.openLogDirBtn.disabled = !run.logDir;
  };
}
