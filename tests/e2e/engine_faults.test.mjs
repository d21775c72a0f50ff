// The window's command path under input faults: a recording that is a named pipe is refused at
// once with a text that names it, and Cancel ends a run whose recording runs on for a terabyte of
// zeros (a dead signal) within moments, as cancelled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, truncateSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTempDir, removeDir, startApp, toolsMissing, waitUntil } from './harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.ZELVAN_EXTRACTOR || join(root, 'build', 'src', 'main', 'zelvan-extractor');
const makeRecording = process.env.ZELVAN_MAKE_RECORDING || join(root, 'build', 'tests', 'e2e', 'e2e_make_recording');
const why = toolsMissing() || [binary, makeRecording].map((p) => (existsSync(p) ? null : `no program at ${p}`)).find(Boolean);
const skip = why ? `end-to-end run not possible: ${why}` : false;

let app;
let dir;

before(async () => {
  if (skip) return;
  dir = makeTempDir('zelvan-engine-e2e-');
  for (const sub of ['rec', 'home', 'state']) mkdirSync(join(dir, sub));
  const made = spawnSync(makeRecording, [join(dir, 'rec')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  app = await startApp({ binary, env: { HOME: join(dir, 'home'), XDG_STATE_HOME: join(dir, 'state') } });
  await app.recordEvents('extraction-event');
});

after(async () => {
  if (app) await app.stop();
  if (dir) removeDir(dir);
});

const finishedEvents = async () => (await app.events()).map((e) => e.payload).filter((p) => p.type === 'finished');

test('a named pipe as a recording is refused before the run, naming it', { skip }, async () => {
  const fifo = join(dir, 'rec', 'live.ts');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  await assert.rejects(
    app.invoke('start_extraction', { sourcePaths: [fifo], outputDir: join(dir, 'out-pipe') }),
    (err) => err.bridgeError.message === `Cannot read "${fifo}": it is a named pipe, not a regular file`
      && err.bridgeError.code === 'recording_not_file' && err.bridgeError.subject === fifo);
  assert.equal(existsSync(join(dir, 'out-pipe')), false);
});

test('Cancel ends a run searching a terabyte of zeros, as cancelled', { skip }, async () => {
  const recording = join(dir, 'rec', 'recording_1.ts');
  const data = statSync(recording).size;
  truncateSync(recording, data + 2 ** 40);  // sparse: no disk used
  await app.invoke('start_extraction', { sourcePaths: [recording], outputDir: join(dir, 'out-zeros') });
  // Progress beyond the data shows the reader at work in the zeros.
  await waitUntil(async () => (await app.events()).some((e) => e.payload.type === 'progress' && e.payload.bytes_read > data + 4e6),
    { timeoutMs: 20_000, what: 'progress while the zeros are searched' });
  await app.invoke('cancel_extraction', {});
  await waitUntil(async () => (await finishedEvents()).length === 1, { timeoutMs: 10_000, what: 'the cancelled end' });
  const [done] = await finishedEvents();
  assert.equal(done.end_state, 'cancelled');
  assert.ok(done.total_bytes_read < 2 ** 36, `stopped long before the end: ${done.total_bytes_read}`);
});
