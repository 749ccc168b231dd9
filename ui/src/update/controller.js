// The self-update banner's behaviour: one check when the page is first shown (given up on after
// 10 s unless it answers later), Download, Restart now. Views subscribe to the record.
import { errorText, invoke as nativeInvoke, listen as nativeListen } from '../native.js';
import {
  CHECK_TIMEOUT_MS, INITIAL_COUNT, INITIAL_STATE, canRestart, onCheckAnswered, onCheckFailed,
  onCheckTimedOut, onDownloadFailed, onDownloadStarted, onInstalled, onProgressMessage,
} from './state.js';

// The update the check found waits here, on the page's global object, until it is downloaded.
export const UPDATE_SLOT = '__velmoraPendingUpdate';
export const PROGRESS_EVENT = 'updater-progress';

let channels = 0;

export function createUpdateController({
  invoke = nativeInvoke,
  listen = nativeListen,
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer = (id) => globalThis.clearTimeout(id),
  log = console,
  slot = globalThis,
} = {}) {
  let record = INITIAL_STATE;
  let disposed = false;
  let shown = false;
  let timer = null;
  const subscribers = new Set();
  const unlisteners = [];

  function apply(transition) {
    if (disposed) return;
    record = transition(record);
    for (const subscriber of subscribers) subscriber(record);
  }

  async function show() {
    if (shown) return;
    shown = true;
    timer = setTimer(() => apply(onCheckTimedOut), CHECK_TIMEOUT_MS);
    try {
      const update = await invoke('updater.check');
      if (disposed) return;
      if (update) slot[UPDATE_SLOT] = update;
      apply((s) => onCheckAnswered(s, update));
    } catch (error) {
      if (disposed) return;
      log.error('Update check failed:', errorText(error));
      apply(onCheckFailed);
    }
  }

  async function download() {
    const update = slot[UPDATE_SLOT];
    if (!update || disposed) return;
    delete slot[UPDATE_SLOT];
    apply(onDownloadStarted);
    // Messages of this download only, and none once its answer is in: a failure reported after
    // "Finished" must not be undone by a message still on its way.
    const channel = `update-${++channels}`;
    let count = INITIAL_COUNT;
    let settled = false;
    const stop = listen(PROGRESS_EVENT, ({ payload }) => {
      if (settled || payload?.channel !== channel) return;
      apply((s) => {
        const [next, nextCount] = onProgressMessage(s, count, payload);
        count = nextCount;
        return next;
      });
    });
    unlisteners.push(stop);
    try {
      await invoke('updater.download_and_install', { channel });
      settled = true;
      apply(onInstalled);
    } catch (error) {
      settled = true;
      apply((s) => onDownloadFailed(s, errorText(error)));
    } finally {
      stop();
    }
  }

  // Refused until the installation has ended.
  async function restart() {
    if (!canRestart(record)) return;
    try {
      await invoke('process.restart');
    } catch (error) {
      log.error('Failed to restart the launcher:', errorText(error));
    }
  }

  return {
    show,
    download,
    restart,
    view: () => record,
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimer(timer);
      for (const stop of unlisteners) stop();
      subscribers.clear();
    },
  };
}
