import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  INITIAL_STATE, hasPendingUpdate, isReady, nextGameRunningWarning, onApplyFailed, onApplyStarted,
  onCheckStarted, onComplete, onProgress, onStaged, onStartFailed,
} from '../../ui/src/download/state.js';

const STATES = ['idle', 'checking', 'downloading', 'applying', 'up-to-date', 'complete', 'error', 'pending_update'];
const at = (state, extra = {}) => ({ ...INITIAL_STATE, state, ...extra });

describe('download state on "download-progress"', () => {
  test('a total of 0 means current: 100 %, phase and speed untouched, from any state', () => {
    for (const state of STATES) {
      const before = at(state, { phase: 'hdmap', speed: 4096, overallProgress: 12, errors: ['old'] });
      assert.deepEqual(onProgress(before, { received: 0, total: 0, speed: 0, phase: 'client' }),
        { ...before, state: 'up-to-date', overallProgress: 100 }, state);
    }
  });

  test('any other total downloads, except that an apply in progress stays applying', () => {
    for (const state of STATES) {
      const next = onProgress(at(state), { received: 1, total: 3, speed: 10, phase: 'hdmap' });
      assert.equal(next.state, state === 'applying' ? 'applying' : 'downloading', state);
    }
  });

  test('progress is received / total in percent, not rounded; phase and speed are taken', () => {
    const cases = [
      // payload, expected progress, phase, speed
      [{ received: 1, total: 3, speed: 1536, phase: 'hdmap' }, (1 / 3) * 100, 'hdmap', 1536],
      [{ received: 65536, total: 65536, speed: 2.5, phase: 'client' }, 100, 'client', 2.5],
      [{ received: 5, total: 10, speed: 7 }, 50, 'client', 7], // no phase: the client
      [{ received: 5, speed: 7 }, 0, 'client', 7], // no usable total: nothing known yet
    ];
    for (const [payload, progress, phase, speed] of cases) {
      const next = onProgress(at('checking', { phase: 'hdmap', overallProgress: 80 }), payload);
      assert.deepEqual([next.overallProgress, next.phase, next.speed], [progress, phase, speed], JSON.stringify(payload));
    }
  });

  test('progress after the files were current turns Play off again', () => {
    const ready = onProgress(at('checking'), { received: 0, total: 0, speed: 0, phase: 'client' });
    assert.equal(isReady(ready), true);
    assert.equal(isReady(onProgress(ready, { received: 10, total: 100, speed: 1, phase: 'hdmap' })), false);
  });
});

describe('download state on "download-complete" and "update-staged"', () => {
  test('success with files is complete, without files up to date, failure is an error', () => {
    const cases = [
      [{ success: true, files_downloaded: 12, errors: [] }, 'complete', 100],
      [{ success: true, files_downloaded: 0, errors: [] }, 'up-to-date', 100],
      [{ success: false, files_downloaded: 0, errors: ['Extraction failed: bad'] }, 'error', 37.5],
      [{ success: false, files_downloaded: 3, errors: ['x'] }, 'error', 37.5],
    ];
    for (const [payload, state, progress] of cases) {
      const next = onComplete(at('downloading', { overallProgress: 37.5, speed: 900, errors: ['before'] }), payload);
      assert.deepEqual(next, { ...INITIAL_STATE, state, overallProgress: progress, speed: 0, errors: payload.errors },
        JSON.stringify(payload));
      assert.equal(isReady(next), state !== 'error');
    }
  });

  test('a staged update waits at 100 % with no errors', () => {
    const next = onStaged(at('downloading', { overallProgress: 40, speed: 5, errors: ['x'] }));
    assert.deepEqual(next, { ...INITIAL_STATE, state: 'pending_update', overallProgress: 100, speed: 0, errors: [] });
    assert.equal(hasPendingUpdate(next), true);
    assert.equal(isReady(next), false);
  });
});

describe('download state on the panel actions', () => {
  test('starting a check keeps the bar and forgets the errors; a refused start is an error', () => {
    const failed = at('error', { overallProgress: 42, errors: ['old'] });
    assert.deepEqual(onCheckStarted(failed), { ...failed, state: 'checking', errors: [] });
    assert.deepEqual(onStartFailed(at('checking', { overallProgress: 42 }), 'Failed to fetch manifest: no route'),
      at('error', { overallProgress: 42, errors: ['Failed to fetch manifest: no route'] }));
  });

  test('a failed apply goes back to waiting only when the game still runs', () => {
    const applying = onApplyStarted(at('pending_update', { overallProgress: 100, errors: ['x'] }));
    assert.deepEqual(applying, at('applying', { overallProgress: 100, errors: [] }));
    const running = 'The game client is still running. Please close it to finish the update.';
    assert.deepEqual(onApplyFailed(applying, running), at('pending_update', { overallProgress: 100, errors: [running] }));
    assert.deepEqual(onApplyFailed(applying, 'No staged update to apply'),
      at('error', { overallProgress: 100, errors: ['No staged update to apply'] }));
  });
});

describe('game-running warning', () => {
  test('set by errors while pending, kept while pending without errors, cleared outside pending', () => {
    const cases = [
      [false, at('pending_update', { errors: ['still running'] }), true],
      [true, at('pending_update', { errors: [] }), true],
      [false, at('pending_update', { errors: [] }), false],
      [true, at('applying'), false],
      [true, at('error', { errors: ['x'] }), false],
      [true, at('complete'), false],
    ];
    for (const [before, s, after] of cases) {
      assert.equal(nextGameRunningWarning(before, s), after, `${before} ${s.state} ${s.errors}`);
    }
  });
});
