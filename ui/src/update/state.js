// The update banner's record and its transitions, free of the page and the native side.

// `installing` is true from the end of the download until the installation has ended: the
// package is in place only then, so a restart before it would start the old program and abandon
// the installation.
export const INITIAL_STATE = Object.freeze({
  state: 'checking', version: '', progress: 0, error: '', installing: false,
});

export const CHECK_TIMEOUT_MS = 10000;

// The feed may write the version with leading "v"s; the banner adds exactly one of its own.
export const bareVersion = (version) => String(version ?? '').replace(/^v+/, '');

// The check answered: an update handle, or null when nothing newer is offered. A late answer
// after the timeout still applies.
export const onCheckAnswered = (s, update) => (update
  ? { state: 'available', version: bareVersion(update.version), progress: 0, error: '', installing: false }
  : { ...s, state: 'idle' });

export const onCheckFailed = (s) => ({ ...s, state: 'idle' });

export const onCheckTimedOut = (s) => (s.state === 'checking' ? { ...s, state: 'idle' } : s);

export const onDownloadStarted = (s) => ({ ...s, state: 'downloading', progress: 0 });

export const onDownloadFailed = (s, error) => ({ ...s, state: 'error', error, installing: false });

// The download is complete; the signature check and the installation follow.
export const onFinished = (s) => ({ ...s, state: 'ready', progress: 100, installing: true });

// The self-updater answered: the package is installed.
export const onInstalled = (s) => ({ ...s, state: 'ready', progress: 100, installing: false });

export const canRestart = (s) => s.state === 'ready' && !s.installing;

// Byte counts of one download, fed by the self-updater's progress messages.
export const INITIAL_COUNT = Object.freeze({ received: 0, total: 0 });

// Applies one progress message ({ event, data }) to the record and the byte count.
export function onProgressMessage(s, count, message) {
  switch (message?.event) {
    case 'Started':
      return [s, { received: count.received, total: Number(message.data?.contentLength) || 0 }];
    case 'Progress': {
      const received = count.received + (Number(message.data?.chunkLength) || 0);
      const progress = count.total > 0 ? Math.round((received / count.total) * 100) : s.progress;
      return [{ ...s, progress }, { ...count, received }];
    }
    case 'Finished':
      return [onFinished(s), count];
    default:
      return [s, count];
  }
}
