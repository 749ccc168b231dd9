// The download state record and every transition it makes. Each function takes the current
// record and returns the next one; nothing here talks to the native side.
import { addSample } from './time_left.js';

export const INITIAL_STATE = Object.freeze({
  state: 'idle',
  phase: 'client',
  overallProgress: 0,
  speed: 0,
  errors: Object.freeze([]),
  done: 0, // bytes of the current transfer's file on disk, earlier transfers' kept bytes included
  size: 0, // bytes that file will have
  samples: Object.freeze([]), // recent { at, done } of this transfer, for the time left
  pause: 'none', // the player's pause: "none", "requested" (not yet stopped) or "paused"
});

export const isReady = (s) => s.state === 'complete' || s.state === 'up-to-date';
export const hasPendingUpdate = (s) => s.state === 'pending_update';

// "download-progress", arrived at `at` ms. A total of 0 is the native side's word that nothing
// needs fetching. `kept` is what a paused or cut transfer left of the file, which the transfer
// that continues it does not count: with it the bar goes on from where it stopped.
export function onProgress(s, { received, total, speed, phase, kept } = {}, at = 0) {
  if (total === 0) return { ...s, state: 'up-to-date', overallProgress: 100 };
  const before = Number.isFinite(kept) && kept > 0 ? kept : 0;
  const done = before + (Number(received) || 0);
  const size = total > 0 ? before + total : 0;
  const nextPhase = phase ?? 'client';
  const history = nextPhase === s.phase && size === s.size ? s.samples : [];
  return {
    ...s,
    state: s.state === 'applying' ? 'applying' : 'downloading',
    phase: nextPhase,
    overallProgress: size > 0 ? (done / size) * 100 : 0,
    speed,
    done,
    size,
    samples: size > 0 ? addSample(history, { at, done }) : [],
  };
}

// "download-complete": the end of a run or of an applied update.
export function onComplete(s, { success, files_downloaded: filesDownloaded, errors } = {}) {
  let state = 'error';
  if (success) state = filesDownloaded !== 0 ? 'complete' : 'up-to-date';
  return {
    ...s,
    state,
    pause: 'none',
    overallProgress: success ? 100 : s.overallProgress,
    speed: 0,
    errors: errors ?? [],
  };
}

// "update-staged": the files were fetched but the running game keeps them from being installed.
export function onStaged(s) {
  return { ...s, state: 'pending_update', pause: 'none', overallProgress: 100, speed: 0, errors: [] };
}

// Pause and Resume. Only a download can be paused; the transfers stop when the native side says
// so ("download-paused"), which during an extraction is once the next transfer would begin.
export const onPauseRequested = (s) => (s.state === 'downloading' && s.pause === 'none' ? { ...s, pause: 'requested' } : s);
export const onPaused = (s) => (s.pause === 'requested' ? { ...s, pause: 'paused' } : s);
export const onResumed = (s) => ({ ...s, pause: 'none', samples: [] });

// The client archive is all in and no other transfer has begun: it is being unpacked and checked.
export const isExtracting = (s) => s.state === 'downloading' && s.phase === 'client' && s.size > 0 && s.done >= s.size;

// startDownload sent "start_download"; the bar keeps its value until events arrive.
export const onCheckStarted = (s) => ({ ...s, state: 'checking', errors: [] });

export const onStartFailed = (s, message) => ({ ...s, state: 'error', errors: [message] });

export const onApplyStarted = (s) => ({ ...s, state: 'applying', errors: [] });

// A game that still runs keeps the update staged; every other failure is an error.
export function onApplyFailed(s, message) {
  const state = message.includes('still running') ? 'pending_update' : 'error';
  return { ...s, state, errors: [message] };
}

// Whether the red "still running" banner replaces the plain pending-update banner. It is set by
// a failed apply, survives a fresh "update-staged" (which empties the errors), and is cleared
// only once the panel leaves the pending state.
export function nextGameRunningWarning(warning, s) {
  if (!hasPendingUpdate(s)) return false;
  return s.errors.length > 0 ? true : warning;
}
