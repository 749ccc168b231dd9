import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { formatBytes, percentText } from '../../ui/src/download/format.js';
import { INITIAL_STATE } from '../../ui/src/download/state.js';
import { panelView, speedCaption } from '../../ui/src/download/view_model.js';

describe('formatBytes', () => {
  test('one decimal in the largest whole unit, a trailing .0 dropped', () => {
    const cases = [
      [0, '0 B'], [undefined, '0 B'], [null, '0 B'], [Number.NaN, '0 B'], ['1024', '0 B'],
      [1, '1 B'], [500, '500 B'], [1023, '1023 B'],
      [1024, '1 KB'], [1536, '1.5 KB'], [1075, '1 KB'], [1126, '1.1 KB'],
      [1048575, '1024 KB'], [1048576, '1 MB'], [5.25 * 1024 ** 2, '5.3 MB'],
      [1024 ** 3, '1 GB'], [2.5 * 1024 ** 4, '2.5 TB'],
      // Beyond the units list: still terabytes; below one byte: still bytes.
      [1024 ** 5, '1024 TB'], [0.5, '0.5 B'],
    ];
    for (const [value, text] of cases) assert.equal(formatBytes(value), text, String(value));
  });
});

describe('percentage text', () => {
  test('clamped to 0..100 with exactly one decimal', () => {
    const cases = [[37.5, '37.5%'], [0, '0.0%'], [100, '100.0%'], [100 / 3, '33.3%'], [-4, '0.0%'],
      [250, '100.0%'], [Number.NaN, '0.0%']];
    for (const [value, text] of cases) assert.equal(percentText(value), text, String(value));
  });
});

describe('what the panel shows', () => {
  const at = (state, extra = {}) => ({ ...INITIAL_STATE, state, ...extra });

  test('the speed caption appears only while downloading, prefixed in the HD map phase', () => {
    assert.equal(speedCaption(at('downloading', { phase: 'hdmap', speed: 1536 })), 'HD map · 1.5 KB/s');
    assert.equal(speedCaption(at('downloading', { phase: 'client', speed: 500 })), '500 B/s');
    assert.equal(speedCaption(at('downloading', { speed: 0 })), '0 B/s');
    for (const state of ['idle', 'checking', 'applying', 'up-to-date', 'complete', 'error', 'pending_update']) {
      assert.equal(speedCaption(at(state, { speed: 1536 })), null, state);
    }
  });

  test('bar, banner and buttons for every state', () => {
    // state, progress, warning -> text, active, banner, retry, action, play enabled
    const cases = [
      [at('idle'), false, ['0.0%', false, null, false, 'play', false]],
      [at('checking', { overallProgress: 37.5 }), false, ['37.5%', true, null, false, 'play', false]],
      [at('downloading', { overallProgress: 12.34 }), false, ['12.3%', true, null, false, 'play', false]],
      [at('applying', { overallProgress: 100 }), false, ['100.0%', false, 'applying', false, 'play', false]],
      [at('up-to-date', { overallProgress: 100 }), false, ['100.0%', false, null, false, 'play', true]],
      [at('complete', { overallProgress: 100 }), false, ['100.0%', false, null, false, 'play', true]],
      [at('error', { overallProgress: 61 }), false, ['61.0%', true, null, true, 'play', false]],
      [at('pending_update', { overallProgress: 100 }), false, ['100.0%', false, 'update-downloaded', false, 'apply', false]],
      [at('pending_update', { overallProgress: 100 }), true, ['100.0%', false, 'game-running', false, 'apply', false]],
    ];
    for (const [s, warning, expected] of cases) {
      const v = panelView(s, warning);
      assert.deepEqual([v.bar.text, v.bar.active, v.banner, v.retry, v.action, v.playEnabled], expected, s.state);
    }
  });

  test('the error line shows the first error, in the error state only', () => {
    const cases = [
      [at('error', { errors: ['No space left on device', 'second'] }), 'No space left on device'],
      [at('error', { errors: [] }), null],
      [at('pending_update', { errors: ['The game is still running'] }), null],
      [at('complete', { errors: ['kept from the run'] }), null],
      [at('checking'), null],
    ];
    for (const [s, expected] of cases) assert.equal(panelView(s, false).error, expected, s.state);
  });

  test('the bar is active strictly between empty and full, on the clamped value', () => {
    for (const [progress, value, active] of [[0, 0, false], [0.01, 0.01, true], [99.99, 99.99, true],
      [100, 100, false], [130, 100, false], [-1, 0, false]]) {
      const { bar } = panelView(at('downloading', { overallProgress: progress }), false);
      assert.deepEqual([bar.value, bar.active], [value, active], String(progress));
    }
  });
});
