// The download panel's behaviour without its looks: it follows the native side's events, runs
// the panel's actions, picks the client to start, plays by itself once when asked to, and
// closes the launcher after a launch. Views subscribe to what it shows.
import { appWindow, errorText, invoke as nativeInvoke, listen as nativeListen, openStore as nativeOpenStore } from '../native.js';
import { readPreference } from '../settings/preferences.js';
import { pickDefaultClient } from './default_client.js';
import {
  INITIAL_STATE, isReady, nextGameRunningWarning, onApplyFailed, onApplyStarted, onCheckStarted,
  onComplete, onPaused, onPauseRequested, onProgress, onResumed, onStaged, onStartFailed,
} from './state.js';
import { panelView } from './view_model.js';

export const CLOSE_AFTER_LAUNCH_MS = 2000;

export function createDownloadController({
  invoke = nativeInvoke,
  listen = nativeListen,
  openStore = nativeOpenStore,
  closeWindow = () => appWindow.close(),
  log = console,
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  now = () => globalThis.performance.now(),
} = {}) {
  let record = INITIAL_STATE;
  let gameRunningWarning = false;
  let selectedClient = '';
  let clientChosen = Promise.resolve();
  let autoPlayTried = false;
  let shown = false;
  const subscribers = new Set();
  const unlisteners = [];

  const view = () => panelView(record, gameRunningWarning);

  // Every event and every command answer goes through here, so each applies to the latest
  // record, never to one taken before an await.
  function apply(transition) {
    const wasReady = isReady(record);
    record = transition(record);
    gameRunningWarning = nextGameRunningWarning(gameRunningWarning, record);
    const current = view();
    for (const subscriber of subscribers) subscriber(current);
    if (!wasReady && isReady(record) && !autoPlayTried) {
      autoPlayTried = true;
      autoPlay();
    }
  }

  // The two actions that hand work to the native side: the panel moves on at once, a normal
  // answer changes nothing (the events report the work), a refusal applies `refused`.
  async function send(command, started, refused) {
    apply(started);
    try {
      await invoke(command);
    } catch (error) {
      apply((s) => refused(s, errorText(error)));
    }
  }

  const startDownload = () => send('start_download', onCheckStarted, onStartFailed);

  async function tell(command) {
    try {
      await invoke(command);
    } catch (error) {
      log.error(`Failed to ${command.replace('_download', '')} the download:`, error);
    }
  }

  // The panel says "Pausing..." at once; "download-paused" says the transfers stopped.
  function pause() {
    if (view().pause !== 'pause') return Promise.resolve();
    apply(onPauseRequested);
    return tell('pause_download');
  }
  function resume() {
    apply(onResumed);
    return tell('resume_download');
  }
  // A run that ended before its pause took hold (no transfer came after the extraction) leaves
  // the native side paused: the next run must not start paused.
  function settle(transition) {
    const pausePending = record.pause !== 'none';
    apply(transition);
    if (pausePending) tell('resume_download');
  }
  const applyUpdate = () => send('apply_update', onApplyStarted, onApplyFailed);

  function closeLater() {
    setTimer(() => {
      closeWindow().catch((error) => log.error('Failed to close the window:', error));
    }, CLOSE_AFTER_LAUNCH_MS);
  }

  async function play() {
    if (!selectedClient) return;
    try {
      await invoke('start_game', { clientName: selectedClient });
      if ((await readPreference(openStore, 'closeOnLaunch')) === true) closeLater();
    } catch (error) {
      if (errorText(error).includes('PENDING_UPDATE:')) log.warn('Game launch blocked: pending update');
      else log.error('Failed to start game:', error);
    }
  }

  // Once per page life, the first time the client files are current. It waits for the client
  // choice, which usually answers first anyway, so a quick "already current" cannot miss it.
  async function autoPlay() {
    let enabled;
    try {
      enabled = await readPreference(openStore, 'autoPlay');
    } catch (error) {
      log.error('Failed to read settings:', error);
      return;
    }
    if (enabled !== true) return;
    await clientChosen;
    await play();
  }

  // First show: listen from now on, start a synchronisation, choose the client.
  function show() {
    if (shown) return;
    shown = true;
    unlisteners.push(
      listen('download-progress', ({ payload }) => apply((s) => onProgress(s, payload ?? {}, now()))),
      listen('download-complete', ({ payload }) => settle((s) => onComplete(s, payload ?? {}))),
      listen('update-staged', () => settle(onStaged)),
      listen('download-paused', () => apply(onPaused)),
    );
    const started = startDownload();
    clientChosen = pickDefaultClient(invoke).then((label) => { selectedClient = label; }, () => {});
    return started;
  }

  return {
    show,
    startDownload,
    applyUpdate,
    play,
    pause,
    resume,
    view,
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
    // The panel goes away: no more events.
    dispose() {
      for (const stop of unlisteners.splice(0)) stop();
      subscribers.clear();
    },
    // For tests and diagnostics.
    snapshot: () => ({ record, gameRunningWarning, selectedClient, autoPlayTried }),
    clientChosen: () => clientChosen,
  };
}
