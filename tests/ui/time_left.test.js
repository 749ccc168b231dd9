import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { INITIAL_STATE, onProgress } from '../../ui/src/download/state.js';
import { addSample, secondsLeft, timeLeftText } from '../../ui/src/download/time_left.js';
import { amountCaption } from '../../ui/src/download/view_model.js';

const MB = 1024 ** 2;

// Progress events of one transfer at the given (ms, bytes) points.
function run(points, { total = 100 * MB, phase = 'client', from = INITIAL_STATE } = {}) {
  let s = from;
  for (const [at, received] of points) s = onProgress(s, { received, total, speed: 1, phase }, at);
  return s;
}

describe('time left', () => {
  test('follows the rate of the last five seconds, not the average since the start', () => {
    // 10 s at 1 MB/s, then 5 s at 4 MB/s: 70 MB left at 4 MB/s.
    const points = [];
    for (let t = 0; t <= 10; t += 1) points.push([t * 1000, t * MB]);
    for (let t = 1; t <= 5; t += 1) points.push([(10 + t) * 1000, (10 + 4 * t) * MB]);
    const s = run(points);
    assert.equal(secondsLeft(s.samples, s.size), 70 / 4);
    assert.ok(s.samples.length <= 7, `${s.samples.length} samples kept`);
  });

  test('hidden until two seconds moved bytes', () => {
    const cases = [
      // points, shown
      [[[0, 0]], false],
      [[[0, 0], [1999, 5 * MB]], false],
      [[[0, 0], [2000, 5 * MB]], true],
      [[[0, MB], [3000, MB]], false], // stalled: nothing moved
      [[[0, 0], [1000, MB], [5000, 100 * MB]], false], // finished: nothing left
    ];
    for (const [points, shown] of cases) {
      const s = run(points);
      assert.equal(secondsLeft(s.samples, s.size) !== null, shown, JSON.stringify(points));
    }
  });

  test('a new phase or a new transfer starts its history again', () => {
    const client = run([[0, 0], [3000, 30 * MB]]);
    const hdmap = run([[3500, MB]], { phase: 'hdmap', from: client });
    assert.deepEqual(hdmap.samples, [{ at: 3500, done: MB }]);
    const restarted = run([[4000, MB]], { total: 50 * MB, from: client });
    assert.deepEqual(restarted.samples, [{ at: 4000, done: MB }]);
    assert.deepEqual(addSample([{ at: 0, done: 9 }], { at: 10, done: 3 }), [{ at: 10, done: 3 }]);
  });

  test('texts round up and never read zero', () => {
    const cases = [[null, null], [Infinity, null], [0.2, '1 s left'], [42.3, '43 s left'], [60, '1 min left'],
      [150, '3 min left'], [3600, '1 h left'], [3900, '1 h 5 min left'], [7 * 3600 + 1, '7 h 1 min left']];
    for (const [seconds, text] of cases) assert.equal(timeLeftText(seconds), text, String(seconds));
  });
});

describe('amount caption', () => {
  test('bytes done of the whole file, kept bytes of a paused transfer included', () => {
    const progress = (received) => ({ received: received * MB, total: 3072 * MB, speed: 1, phase: 'client', kept: 1024 * MB });
    const resumed = onProgress({ ...INITIAL_STATE, state: 'downloading' }, progress(512), 0);
    assert.equal(amountCaption(resumed), '1.5 GB of 4 GB');
    assert.equal(resumed.overallProgress, (1536 / 4096) * 100);
    // 400 MB in 4 s: 2160 MB left at 100 MB/s.
    const later = onProgress(resumed, progress(912), 4000);
    assert.equal(amountCaption(later), '1.9 GB of 4 GB · 22 s left');
    for (const state of ['checking', 'error', 'complete']) assert.equal(amountCaption({ ...later, state }), null, state);
  });
});
