// Time left of a transfer from the rate of its last few seconds: the rate since the start
// (what the native side reports) lags behind a link that slowed down or sped up, and the rate of
// one report to the next jumps with every piece.

// How far back the rate looks, and how much of a window it needs before a time is shown.
export const RATE_WINDOW_MS = 5000;
export const MIN_SPAN_MS = 2000;

// `samples` is a list of { at (ms), done (bytes) }, oldest first. The new sample is added and
// the ones it no longer needs dropped: it keeps the newest one older than the window, so the
// span always reaches back the whole window once there is that much history.
export function addSample(samples, sample) {
  const last = samples.at(-1);
  if (last && (sample.done < last.done || sample.at < last.at)) return [sample]; // a new transfer
  const kept = [...samples, sample];
  const cutoff = sample.at - RATE_WINDOW_MS;
  let first = 0;
  while (first + 1 < kept.length && kept[first + 1].at <= cutoff) first += 1;
  return kept.slice(first);
}

// Seconds until `total` is reached at the recent rate, or null while that rate is not known
// (too short a history, nothing moved).
export function secondsLeft(samples, total) {
  if (samples.length < 2) return null;
  const first = samples[0];
  const last = samples.at(-1);
  const span = last.at - first.at;
  const moved = last.done - first.done;
  if (span < MIN_SPAN_MS || moved <= 0 || !(total > last.done)) return null;
  return (total - last.done) / (moved / (span / 1000));
}

// 42.3 -> "43 s left", 150 -> "3 min left", 3900 -> "1 h 5 min left". Always rounded up, so the
// last seconds never read "0 s left".
export function timeLeftText(seconds) {
  if (seconds === null || !Number.isFinite(seconds)) return null;
  if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} s left`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} min left`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h left` : `${hours} h ${rest} min left`;
}
