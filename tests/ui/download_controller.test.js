import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { createDownloadController } from '../../ui/src/download/controller.js';
import { createSettingsLogic } from '../../ui/src/settings/dialog_logic.js';
import { deferred, fakeClock, installFakeNative, recordingLog, settle } from './fake_native.js';

const CURRENT = { received: 0, total: 0, speed: 0, phase: 'client' };
const DONE = { success: true, errors: [], files_downloaded: 3 };
const STILL_RUNNING = 'The game client is still running. Please close it to finish the update.';
const PENDING = 'PENDING_UPDATE:A new update has been downloaded. Please close any running game sessions to finish the update before playing.';

let native;
let clock;
let log;
let panel;

// A panel on the fake native side; `handlers` override its commands.
async function showPanel(handlers = {}) {
  native = installFakeNative(handlers);
  panel = createDownloadController({ setTimer: clock.setTimer, log });
  panel.show();
  await settle();
  return panel;
}

const state = () => panel.snapshot().record.state;

beforeEach(() => {
  clock = fakeClock();
  log = recordingLog();
});

afterEach(() => {
  panel?.dispose();
  native?.uninstall();
});

describe('download panel, first show', () => {
  test('starts a synchronisation and chooses the client; events drive the rest', async () => {
    await showPanel({ start_download: () => deferred().promise });
    assert.deepEqual(native.calls.map((c) => c.cmd).slice(0, 3), ['start_download', 'get_config', 'get_graphics_engine']);
    assert.equal(state(), 'checking');
    assert.equal(panel.snapshot().selectedClient, 'OpenGL');

    native.emit('download-progress', { received: 65536, total: 262144, speed: 1536, phase: 'client' });
    assert.equal(state(), 'downloading');
    assert.equal(panel.view().bar.text, '25.0%');
    native.emit('download-complete', DONE);
    assert.equal(state(), 'complete');
    assert.equal(panel.view().playEnabled, true);
  });

  test('a first progress with total 0 shows current at 100.0% before the run completes', async () => {
    await showPanel({ start_download: () => deferred().promise });
    native.emit('download-progress', CURRENT);
    assert.deepEqual([state(), panel.view().bar.text, panel.view().playEnabled], ['up-to-date', '100.0%', true]);
  });

  test('a refused start is an error with its text, applied to whatever the events made meanwhile', async () => {
    const answer = deferred();
    await showPanel({ start_download: () => answer.promise });
    native.emit('download-progress', { received: 10, total: 40, speed: 5, phase: 'client' });
    answer.reject('Failed to fetch manifest: Could not resolve host');
    await settle();
    const { state: now, phase, overallProgress, speed, errors } = panel.snapshot().record;
    assert.deepEqual({ state: now, phase, overallProgress, speed, errors },
      { state: 'error', phase: 'client', overallProgress: 25, speed: 5, errors: ['Failed to fetch manifest: Could not resolve host'] });
    assert.equal(panel.view().retry, true);

    panel.startDownload(); // Retry
    assert.deepEqual([state(), panel.snapshot().record.errors, panel.view().bar.text], ['checking', [], '25.0%']);
    await settle();
    assert.equal(native.sent('start_download').length, 2);
  });

  test('without a readable client table nothing is chosen and Play does nothing', async () => {
    await showPanel({ get_config: () => { throw 'CLIENTS not configured'; } });
    native.emit('download-complete', DONE);
    await panel.play();
    await settle();
    assert.equal(panel.snapshot().selectedClient, '');
    assert.deepEqual(native.sent('start_game'), []);
  });

  test('events stop reaching a panel that went away', async () => {
    await showPanel();
    panel.dispose();
    native.emit('download-progress', CURRENT);
    assert.equal(state(), 'checking');
  });
});

describe('download panel, staged updates', () => {
  test('Apply Update while the game runs shows the red banner; a new staging keeps it', async () => {
    await showPanel({ apply_update: () => { throw STILL_RUNNING; } });
    native.emit('update-staged', null);
    assert.deepEqual([panel.view().banner, panel.view().action], ['update-downloaded', 'apply']);

    const applied = panel.applyUpdate();
    assert.equal(panel.view().banner, 'applying');
    await applied;
    assert.deepEqual([state(), panel.view().banner], ['pending_update', 'game-running']);

    native.emit('update-staged', null);
    assert.deepEqual([panel.snapshot().record.errors, panel.view().banner], [[], 'game-running']);
    native.emit('download-progress', { received: 1, total: 2, speed: 1, phase: 'client' });
    assert.equal(panel.snapshot().gameRunningWarning, false);
  });

  test('an apply follows its own progress and ends with its "download-complete"', async () => {
    const answer = deferred();
    await showPanel({ apply_update: () => answer.promise });
    native.emit('update-staged', null);
    panel.applyUpdate();
    await settle();
    native.emit('download-progress', { received: 5, total: 10, speed: 3, phase: 'hdmap' });
    assert.deepEqual([state(), panel.view().banner, panel.view().bar.text, panel.view().bar.caption],
      ['applying', 'applying', '50.0%', null]);
    native.emit('download-complete', { success: true, errors: [], files_downloaded: 9 });
    answer.resolve(null);
    await settle();
    assert.deepEqual([state(), panel.view().banner, panel.view().playEnabled], ['complete', null, true]);
  });

  test('any other apply failure is an error with Retry', async () => {
    await showPanel({ apply_update: () => { throw 'No staged update to apply'; } });
    native.emit('update-staged', null);
    await panel.applyUpdate();
    assert.deepEqual([state(), panel.snapshot().record.errors, panel.view().retry, panel.view().banner],
      ['error', ['No staged update to apply'], true, null]);
  });
});

describe('download panel, play', () => {
  const ready = async (handlers, settings) => {
    await showPanel(handlers);
    if (settings) native.writeSettings(settings);
    native.emit('download-complete', DONE);
    await settle();
  };

  test('starts the chosen client and closes the launcher 2000 ms later unless told not to', async () => {
    const cases = [
      [undefined, true], // no settings file: the default closes
      [{ closeOnLaunch: true }, true],
      [{ closeOnLaunch: false }, false],
      [{ closeOnLaunch: 'no' }, false], // only true (or nothing) closes
    ];
    for (const [settings, closes] of cases) {
      clock = fakeClock();
      await ready({}, settings);
      await panel.play();
      assert.deepEqual(native.sent('start_game').map((c) => c.args), [{ clientName: 'OpenGL' }]);
      clock.advance(1999);
      await settle();
      assert.equal(native.sent('window.close').length, 0, JSON.stringify(settings));
      clock.advance(1);
      await settle();
      assert.equal(native.sent('window.close').length, closes ? 1 : 0, JSON.stringify(settings));
      panel.dispose();
      native.uninstall();
    }
  });

  test('a refused launch only writes the diagnostic log; the panel stays as it was', async () => {
    const cases = [
      [PENDING, 'warn Game launch blocked: pending update'],
      ['Client executable not found: /data/Velmora/velm/velm', 'error Failed to start game: Client executable not found: /data/Velmora/velm/velm'],
    ];
    for (const [failure, line] of cases) {
      log = recordingLog();
      await ready({ start_game: () => { throw failure; } });
      const before = panel.view();
      await panel.play();
      clock.advance(5000);
      await settle();
      assert.deepEqual(log.lines, [line]);
      assert.deepEqual(panel.view(), before);
      assert.equal(native.sent('window.close').length, 0);
      panel.dispose();
      native.uninstall();
    }
  });

  test('a store that fails after a launch is logged as a failed start and the launcher stays', async () => {
    await ready({});
    native.uninstall();
    const broken = installFakeNative({ 'store.load': () => { throw 'store unavailable'; } });
    await panel.play();
    clock.advance(5000);
    await settle();
    assert.equal(broken.sent('start_game').length, 1);
    assert.deepEqual(log.lines, ['error Failed to start game: store unavailable']);
    assert.equal(broken.sent('window.close').length, 0);
  });

  test('a change in the settings dialog is what the next launch reads', async () => {
    await ready({});
    const dialog = createSettingsLogic({ onClose: () => {}, log });
    await dialog.opened();
    await dialog.change('closeOnLaunch', false);
    await panel.play();
    clock.advance(2000);
    await settle();
    assert.equal(native.sent('window.close').length, 0);
    assert.deepEqual(native.settings(), { closeOnLaunch: false });
  });
});

describe('download panel, auto-play', () => {
  test('plays once, on the first time the files are current; a later success does not play again', async () => {
    await showPanel();
    native.writeSettings({ autoPlay: true, closeOnLaunch: false });
    native.emit('download-progress', CURRENT);
    native.emit('download-complete', { success: true, errors: [], files_downloaded: 0 });
    await settle();
    assert.equal(native.sent('start_game').length, 1);

    native.emit('download-complete', { success: false, errors: ['Archive download failed'], files_downloaded: 0 });
    await panel.startDownload(); // Retry
    native.emit('download-complete', DONE);
    await settle();
    assert.equal(native.sent('start_game').length, 1);
  });

  test('with auto-play off or absent nothing starts, but the store is opened so it is saved at exit', async () => {
    for (const settings of [undefined, { autoPlay: false }, { autoPlay: 'yes' }]) {
      await showPanel();
      if (settings) native.writeSettings(settings);
      assert.equal(native.sent('store.load').length, 0);
      native.emit('download-complete', DONE);
      await settle();
      assert.equal(native.sent('store.load').length, 1, JSON.stringify(settings));
      assert.deepEqual(native.sent('start_game'), []);
      assert.equal(panel.snapshot().autoPlayTried, true);
      panel.dispose();
      native.uninstall();
    }
  });

  test('files current before the client is chosen: auto-play waits for the choice', async () => {
    const engine = deferred();
    await showPanel({ get_graphics_engine: () => engine.promise });
    native.writeSettings({ autoPlay: true });
    native.emit('download-progress', CURRENT);
    await settle();
    assert.deepEqual(native.sent('start_game'), []);
    engine.resolve(0);
    await settle();
    assert.deepEqual(native.sent('start_game').map((c) => c.args), [{ clientName: 'OpenGL' }]);
  });

  test('a failing store skips auto-play', async () => {
    await showPanel({ 'store.load': () => { throw 'no data directory'; } });
    native.emit('download-complete', DONE);
    await settle();
    assert.deepEqual(native.sent('start_game'), []);
    assert.deepEqual(log.lines, ['error Failed to read settings: no data directory']);
  });
});
