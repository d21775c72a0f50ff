// Events the page has no use for (the incidents the report lists, or kinds a newer engine sends)
// leave the run as it was: the page must not break on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { afterEvent, newRun } from '../../ui/run.js';

test('events the page does not show leave the run unchanged', () => {
  const cases = [
    // [event, why]
    [{ type: 'nameClash', name: 'docs', placed_as: 'docs~1a2b3c4d' }, 'a record put under another name'],
    [{ type: 'sourceChanged', path: '/media/rec_1.ts', index: 0, size: 49000000, bytes_read: 10000000 }, 'a recording that changed size'],
    [{ type: 'somethingNew', x: 1 }, 'a kind this page does not know'],
    [{}, 'no type at all'],
  ];
  for (const [ev, why] of cases) {
    const run = afterEvent(newRun(1), { type: 'fileStarted', name: 'a.bin', expected_size: 5 });
    assert.equal(afterEvent(run, ev), run, why);
  }
});
