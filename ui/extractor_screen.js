// The extractor screen: the recordings and the folder, the start and cancel button, and the run
// on the results card. Its state is one object, drawn whole by render() after every change.
import {
  openedRecordings, refusalText, rememberedOutputDir, rememberedRecordingsFile, rememberOutputDir, rememberRecordingsFile,
} from './desktop_habits.js';
import { elements, setText, show } from './dom.js';
import { displayName } from './format.js';
import { resultsCard } from './results_card.js';
import {
  afterEvent, failed, isActive, newRun, stopping, stopRefused, stopTaken, withError, withReport,
} from './run.js';
import { missingParts } from './part_numbering.js';
import { addToSelection, outputSelectionText, selectionNotice, sourceSelectionText } from './selection.js';
import { translate } from './texts.js';

/**
 * Wires the screen. bridge: bridge.js's client; guard(action): the action as a handler whose
 * failures the page shows; onShare(dir): the share button.
 */
export function extractorScreen({ window, bridge, guard, lang, onShare }) {
  const el = elements(window.document, [
    'sourcePathBox', 'clearFilesBtn', 'chooseFileBtn', 'selectionNotice', 'outputPathBox', 'chooseDirBtn', 'startBtn', 'startNotice', 'rereadToggle', 'step3', 'resultsCard',
    'fileListToggleBtn', 'diagnosticsToggleBtn', 'openReportBtn', 'openLogDirBtn', 'openFolderBtn', 'shareWifiBtn',
  ]);
  const drawResults = resultsCard(window.document);

  const state = {
    lang,
    sourcePaths: [],
    // Display names of the recordings of the last addition that were chosen already.
    repeated: [],
    // Recordings the program could not take from the last dialog or drop: [{ path, reason }].
    refused: [],
    // Why the start button did nothing (a text key), until the selection changes.
    startNotice: null,
    outputDir: rememberedOutputDir(window),
    // The summary stays unfolded or folded from run to run; the file list folds with each file.
    summaryOpen: false,
    // Each run gets a number so that a late event of an earlier run cannot touch the new one.
    runCount: 0,
    run: null,
  };
  // The functions that stop the bridge's listeners of the current run.
  const listening = { run: null, report: null };

  const t = (key) => translate(state.lang, key);

  function render() {
    const { sourcePaths, outputDir, run } = state;
    const active = isActive(run);
    const cancelling = active && run.phase === 'stopping';
    setText(el.sourcePathBox, sourceSelectionText(state.lang, sourcePaths));
    el.sourcePathBox.classList.toggle('empty', sourcePaths.length === 0);
    el.sourcePathBox.title = sourcePaths.join('\n');
    setText(el.outputPathBox, outputSelectionText(state.lang, outputDir));
    el.outputPathBox.classList.toggle('empty', !outputDir);
    el.outputPathBox.title = outputDir || '';
    const notice = [refusalText(state.lang, state.refused), selectionNotice(state.lang, state.repeated, missingParts(sourcePaths))]
      .filter(Boolean).join('\n');
    setText(el.selectionNotice, notice);
    show(el.selectionNotice, notice !== '');
    show(el.clearFilesBtn, sourcePaths.length > 0);
    setText(el.startNotice, state.startNotice === null ? '' : t(state.startNotice));
    show(el.startNotice, state.startNotice !== null);
    el.clearFilesBtn.title = t('clearSelection');
    el.clearFilesBtn.setAttribute('aria-label', t('clearSelection'));
    for (const button of [el.chooseFileBtn, el.chooseDirBtn, el.clearFilesBtn, el.rereadToggle]) button.disabled = active;
    setText(el.startBtn, t(cancelling ? 'stopping' : active ? 'cancel' : 'startExtraction'));
    el.startBtn.disabled = cancelling;
    el.startBtn.classList.toggle('btn-danger', active);
    el.startBtn.classList.toggle('btn-outline', !active);
    drawResults(run, state.lang, state.summaryOpen);
  }

  function update(change) {
    Object.assign(state, change);
    render();
  }

  /** Applies `step` to the run numbered `id`, if that is still the current one. */
  function stepRun(id, step) {
    if (state.run === null || state.run.id !== id) return;
    update({ run: step(state.run) });
  }

  function stopListening(which = ['run', 'report']) {
    for (const name of which) {
      if (listening[name]) listening[name]();
      listening[name] = null;
    }
  }

  // The start button (Cancel while running) at the top, the results card under it: its title,
  // percentage and caption in sight together, whatever the window's height.
  function bringRunIntoView() {
    const reduce = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    el.step3.scrollIntoView({ block: 'start', behavior: reduce ? 'auto' : 'smooth' });
  }

  function onRunEvent(id, payload) {
    const wasActive = state.run !== null && state.run.id === id && isActive(state.run);
    stepRun(id, (run) => afterEvent(run, payload));
    if (state.run.id !== id || isActive(state.run)) return;
    // The end is told where the progress was: on the card, brought back if scrolled away.
    if (wasActive) bringRunIntoView();
    // A finished run's report may still come, also when the output folder stopped it; a run that
    // failed before it finished has none.
    stopListening(state.run.phase === 'failed' && state.run.summary === null ? ['run', 'report'] : ['run']);
  }

  /**
   * Adds recordings to the selection, from the dialog or any other way they arrive: a path
   * chosen already is left out and named in the notice under the recordings. A running
   * extraction keeps the list it started with; the selection is for the next run.
   */
  function addRecordings(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    const { paths: sourcePaths, repeated } = addToSelection(state.sourcePaths, paths);
    update({ sourcePaths, repeated, startNotice: null });
  }

  // The dialog opens in the folder of the last recordings chosen (now or in an earlier session).
  function recordingsFolder() {
    const last = state.sourcePaths.length > 0 ? state.sourcePaths[state.sourcePaths.length - 1] : rememberedRecordingsFile(window);
    if (!last) return '';
    const name = displayName(last);
    return last.endsWith(name) ? last.slice(0, last.length - name.length) : '';
  }

  async function chooseFiles() {
    await bridge.focus();
    update({ refused: [] });
    const picked = await bridge.invoke('pick_source_files', { folder: recordingsFolder() });
    addRecordings(picked);
    if (Array.isArray(picked) && typeof picked[picked.length - 1] === 'string') rememberRecordingsFile(window, picked[picked.length - 1]);
  }

  async function chooseDir() {
    await bridge.focus();
    const picked = await bridge.invoke('pick_output_directory', { folder: state.outputDir || '' });
    if (typeof picked !== 'string' || picked === '') return;
    update({ outputDir: picked, startNotice: null });
    rememberOutputDir(window, picked);
  }

  async function start() {
    // A missing choice is said beside the button, and the focus goes where it is made.
    if (state.sourcePaths.length === 0 || !state.outputDir) {
      const files = state.sourcePaths.length === 0;
      update({ startNotice: files ? 'chooseFilesFirst' : 'chooseFolderFirst' });
      (files ? el.chooseFileBtn : el.chooseDirBtn).focus();
      return;
    }
    const id = state.runCount + 1;
    update({ runCount: id, run: newRun(id), repeated: [] });
    bringRunIntoView();
    stopListening();
    try {
      listening.run = await bridge.listen('extraction-event', (payload) => onRunEvent(id, payload));
      listening.report = await bridge.listen('diagnostic-report-ready', (payload) => stepRun(id, (run) => withReport(run, payload)));
      // Recordings an earlier run into the folder read to their end are skipped unless asked for.
      await bridge.invoke('start_extraction', {
        sourcePaths: state.sourcePaths, outputDir: state.outputDir, readAgain: el.rereadToggle.checked,
      });
    } catch (err) {
      // A refused start shows only in the caption: the card says what happened.
      if (state.run.id !== id) return;
      stepRun(id, (run) => failed(run, err));
      stopListening();
    }
  }

  async function cancel() {
    const { id } = state.run;
    stepRun(id, stopping);
    try {
      await bridge.invoke('cancel_extraction', {});
      stepRun(id, stopTaken);
    } catch (err) {
      stepRun(id, stopRefused);
      throw err;
    }
  }

  const openPath = (path) => bridge.invoke('open_path', { path });

  el.chooseFileBtn.addEventListener('click', guard(chooseFiles));
  el.chooseDirBtn.addEventListener('click', guard(chooseDir));
  el.clearFilesBtn.addEventListener('click', () => {
    update({ sourcePaths: [], repeated: [], refused: [] });
    el.chooseFileBtn.focus(); // the button clicked is gone
  });
  el.startBtn.addEventListener('click', guard(() => (isActive(state.run) ? cancel() : start())));
  el.fileListToggleBtn.addEventListener('click', () => update({ run: { ...state.run, filesOpen: !state.run.filesOpen } }));
  el.diagnosticsToggleBtn.addEventListener('click', () => update({ summaryOpen: !state.summaryOpen }));
  el.openReportBtn.addEventListener('click', guard(() => openPath(state.run.reportPath)));
  el.openLogDirBtn.addEventListener('click', guard(() => openPath(state.run.logDir)));
  el.openFolderBtn.addEventListener('click', guard(() => openPath(state.outputDir)));
  el.shareWifiBtn.addEventListener('click', () => onShare(state.outputDir));
  window.addEventListener('beforeunload', () => stopListening());
  // Recordings from the command line, "Open with" or a drop: added as if chosen in the dialog,
  // except during a run, when the selection is locked.
  bridge.listen('recordings-added', (payload) => {
    if (isActive(state.run)) return;
    const { paths, refused } = openedRecordings(payload);
    // What was left out is named under the recordings, with why, until the next addition.
    update({ refused });
    addRecordings(paths);
  }).catch((e) => console.warn('recordings from outside the page unavailable:', e));
  render();

  return {
    addRecordings,
    setLang(l) {
      update({ lang: l });
    },
    /**
     * A failed action: the results card's caption says what went wrong while a run goes on. An
     * ended run keeps its own caption and notice (the dialog tells of the failed action).
     */
    showError(failure) {
      if (isActive(state.run)) update({ run: withError(state.run, failure) });
    },
  };
}
