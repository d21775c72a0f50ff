// A stand-in for the shell's nativeBridge, for looking at the page in a plain browser.
// The scenario comes from the address: #scene=complete&lang=en (see shoot.mjs for the list).
// Never shipped: the preview script copies the page into a temporary folder and adds this file.
(function () {
  'use strict';
  const params = new URLSearchParams(location.hash.slice(1));
  const scene = params.get('scene') || 'idle';
  localStorage.setItem('zelvan-lang', params.get('lang') || 'fa');

  const handlers = {};
  const emit = (name, payload) => (handlers[name] || []).slice().forEach((h) => h({ payload }));
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const names = [
    'Zelvan/Books/درس_اول_فارسی.pdf',
    'Zelvan/Video/episode-12 (1080p).mp4',
    'Zelvan/Audio/پادکست هفتگی ۴۵.mp3',
    'Zelvan/Docs/README.txt',
    'Zelvan/Apps/zelvan-reader-2.4.1.apk',
  ];
  const sizes = [3481233, 734003200, 48211000, 1520, 18874368];
  // The video was completed from several copies of the broadcast.
  const files = names.map((name, i) => ({ name, size: sizes[i], truncated: i === 2, repaired: i === 1 }));
  const counters = {
    total_bytes_read: 2147483648 * 3.4, elapsed_ms: 3725000, total_packets: 1, matched_pid_packets: 1,
    magics_found: 9, rejected_headers: 3, resync_count: 2, false_positive_magics: 1, skipped_repeats: 14,
    promotions: 1, cc_discontinuities: 27, duplicate_packets_skipped: 0, damaged_names: 1, repaired_files: 1,
  };

  const share = () => ({ running: true, url: 'http://192.168.1.34:8080/?t=k7Qm2xPa', port: 8080 });
  const commands = {
    get_app_version: () => '2.0.3',
    pick_source_files: () => ['/media/usb/REC_2026-12-01_part1.ts', '/media/usb/REC_2026-12-01_part2.ts', '/media/usb/REC_2026-12-01_part3.ts'],
    pick_output_directory: () => '/home/sara/Zelvan Files',
    start_extraction: () => (scene === 'start-refused' ? Promise.reject('Extraction already running') : null),
    cancel_extraction: () => null,
    open_path: () => null,
    start_wifi_share: () => (scene === 'wifi-error' ? { running: false, url: null, port: null } : scene === 'wifi-starting' ? new Promise(() => {}) : share()),
    stop_wifi_share: () => ({ running: false, url: null, port: null }),
    generate_qr: () => window.PREVIEW_QR || Promise.reject('no QR in preview'),
  };

  window.nativeBridge = {
    invoke: (cmd, args) => Promise.resolve().then(() => commands[cmd](args)),
    listen: (name, handler) => {
      (handlers[name] = handlers[name] || []).push(handler);
      return Promise.resolve(() => { handlers[name] = handlers[name].filter((h) => h !== handler); });
    },
    showMessage: (text) => { console.log('showMessage', text); return Promise.resolve(); },
    openExternal: () => Promise.resolve(),
    focusWindow: () => Promise.resolve(),
  };

  const click = (id) => document.getElementById(id).click();

  async function play() {
    await wait(100);
    if (scene === 'idle') return;
    if (scene === 'settings') return click('settingsBtn');
    if (scene === 'instructions') return click('satelliteToggleBtn');
    click('chooseFileBtn');
    await wait(20);
    click('chooseDirBtn');
    await wait(20);
    if (scene === 'selected') return;
    click('startBtn');
    await wait(50);
    if (scene === 'start-refused') return;
    emit('extraction-event', { type: 'started', total_bytes: 7301444403, source_count: 3, pid: 6530 });
    for (let i = 0; i < (scene === 'zero' ? 0 : 3); i++) {
      if (files[i].repaired) emit('extraction-event', { type: 'fileRepaired', name: names[i], size: sizes[i], copies: 2 });
      emit('extraction-event', { type: 'fileCompleted', name: names[i], size: sizes[i], expected_size: sizes[i], truncated: i === 2 });
    }
    emit('extraction-event', { type: 'fileStarted', name: names[3], expected_size: 1520 });
    emit('extraction-event', { type: 'progress', bytes_read: 3102222111, total_bytes: 7301444403, mbps: 84.27, percent: 42.49 });
    if (scene === 'running') return;
    if (scene === 'running-open') return click('fileListToggleBtn');
    if (scene === 'failed') {
      emit('extraction-event', { type: 'failed', message: 'Cannot write Zelvan/Docs/README.txt.zelvan-part: No space left on device (os error 28) — check free disk space and permissions' });
      return;
    }
    if (scene === 'cancelled') {
      click('startBtn');
      await wait(20);
      emit('diagnostic-report-ready', { sessionId: 'session-1', reportPath: '/home/sara/Zelvan Files/zelvan-extraction-report.json', logDir: '/tmp/logs' });
      emit('extraction-event', Object.assign({ type: 'finished', files: files.slice(0, 3) }, counters, { end_state: 'cancelled' }));
      return;
    }
    const finalFiles = scene === 'zero' ? [] : files;
    emit('diagnostic-report-ready', { sessionId: 'session-1', reportPath: '/home/sara/Zelvan Files/zelvan-extraction-report.json', logDir: '/tmp/logs' });
    emit('extraction-event', Object.assign({ type: 'finished', files: finalFiles }, counters, scene === 'zero'
      ? { end_state: 'clean', rejected_headers: 0, resync_count: 0, skipped_repeats: 0, cc_discontinuities: 0, damaged_names: 0, repaired_files: 0 }
      : { end_state: 'clean' }));
    if (scene === 'complete') return;
    if (scene === 'complete-open') { click('fileListToggleBtn'); click('diagnosticsToggleBtn'); return; }
    if (scene === 'zero') { click('diagnosticsToggleBtn'); return; }
    if (scene.startsWith('wifi')) return click('shareWifiBtn');
  }
  window.addEventListener('DOMContentLoaded', () => {
    play().then(() => setTimeout(() => {
      const card = document.getElementById('resultsCard');
      if (!card.hidden && !scene.startsWith('wifi')) card.scrollIntoView({ block: 'start' });
    }, 400));
  });
})();
