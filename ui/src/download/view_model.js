// What the download panel shows for a download state: the bar, at most one banner, the buttons.
import { clampPercent, formatBytes, percentText } from './format.js';
import { hasPendingUpdate, isExtracting, isReady } from './state.js';
import { secondsLeft, timeLeftText } from './time_left.js';

export const PAUSE_TEXTS = {
  paused: 'Paused',
  requested: 'Pausing...',
  afterExtraction: 'Pausing after the extraction...',
};

// The rate under the bar, only while bytes are arriving; the HD map phase says so. Paused, it
// says that instead.
export function speedCaption(s) {
  if (s.state !== 'downloading') return null;
  if (s.pause === 'paused') return PAUSE_TEXTS.paused;
  if (s.pause === 'requested') return isExtracting(s) ? PAUSE_TEXTS.afterExtraction : PAUSE_TEXTS.requested;
  return `${s.phase === 'hdmap' ? 'HD map · ' : ''}${formatBytes(s.speed)}/s`;
}

// Beside the rate: how much of how much, and the time left once the recent rate is known.
export function amountCaption(s) {
  if (s.state !== 'downloading' || !(s.size > 0)) return null;
  const amount = `${formatBytes(s.done)} of ${formatBytes(s.size)}`;
  const left = s.pause === 'none' ? timeLeftText(secondsLeft(s.samples, s.size)) : null;
  return left === null ? amount : `${amount} · ${left}`;
}

// The first error of a failed run or command, shown in one line under the bar so a player can
// tell a full disk from a dead network; none outside the "error" state.
export const errorLine = (s) => (s.state === 'error' ? (s.errors[0] ?? null) : null);

// The panel's state in words for the live region.
const ANNOUNCEMENTS = {
  idle: '', checking: 'Checking game files', downloading: 'Downloading', applying: 'Applying update',
  'up-to-date': 'Game files are up to date', complete: 'Download complete', error: 'Download failed',
  pending_update: 'Update downloaded, waiting for the game to close',
};
export function announcement(s) {
  if (s.state === 'downloading' && s.pause !== 'none') return speedCaption(s);
  return ANNOUNCEMENTS[s.state] ?? '';
}

// `banner` is null, "update-downloaded", "game-running" or "applying"; `action` is "play" or
// "apply"; `error` is the error line's text or null.
export function panelView(s, gameRunningWarning) {
  const value = clampPercent(s.overallProgress);
  const pending = hasPendingUpdate(s);
  let banner = null;
  if (pending) banner = gameRunningWarning ? 'game-running' : 'update-downloaded';
  else if (s.state === 'applying') banner = 'applying';
  return {
    state: s.state,
    announcement: announcement(s),
    bar: { value, text: percentText(value), active: value > 0 && value < 100, caption: speedCaption(s), amount: amountCaption(s) },
    banner,
    error: errorLine(s),
    retry: s.state === 'error',
    // "pause", "resume" or null: the button beside Play while a download runs.
    pause: s.state !== 'downloading' ? null : (s.pause === 'none' ? 'pause' : 'resume'),
    action: pending ? 'apply' : 'play',
    playEnabled: isReady(s),
  };
}
