import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { dispatch, installFakeDocument } from './fake_dom.js';
import { deferred, installFakeNative, recordingLog, settle } from './fake_native.js';
import { createSettingsLogic } from '../../ui/src/settings/dialog_logic.js';
import { createSettingsDialog } from '../../ui/src/settings/settings_dialog.js';

let native;
let log;
let keys;
let closes;
let dialog;
let events;

// The dialog as the page root drives it: open and closed from outside, onClose asks to close.
function makeDialog(handlers = {}) {
  native = installFakeNative(handlers);
  const document = installFakeDocument();
  keys = document.createElement('body');
  const onClose = () => {
    closes += 1;
    events.push('closed');
    dialog.setOpen(false);
  };
  dialog = createSettingsDialog(document.createElement('div'), {
    onClose, keyTarget: keys, logic: createSettingsLogic({ onClose, log }),
  });
  return dialog;
}

const switches = () => ({ autoPlay: dialog.switches.autoPlay.checked, closeOnLaunch: dialog.switches.closeOnLaunch.checked });

async function flip(key, value) {
  dialog.switches[key].checked = value;
  dispatch(dialog.switches[key], 'change');
  await settle();
}

beforeEach(() => {
  log = recordingLog();
  closes = 0;
  events = [];
});

afterEach(() => native.uninstall());

describe('speed limit setting', () => {
  const limit = () => [dialog.speedLimit.toggle.checked, dialog.speedLimit.amount.disabled, dialog.speedLimit.amount.value];
  const limitsSent = () => native.sent('set_download_speed_limit').map((c) => c.args.bytesPerSecond);

  test('off at first; on takes the amount in MB/s, stores it and hands the bytes to the native side', async () => {
    makeDialog();
    dialog.setOpen(true);
    await settle();
    assert.deepEqual(limit(), [false, true, '5']);

    dialog.speedLimit.amount.value = '2.5'; // typed while off: nothing yet
    dispatch(dialog.speedLimit.amount, 'change');
    await settle();
    assert.deepEqual(limitsSent(), []);

    dialog.speedLimit.toggle.checked = true;
    dispatch(dialog.speedLimit.toggle, 'change');
    await settle();
    assert.deepEqual(native.settings(), { downloadSpeedLimit: 2.5 });
    assert.deepEqual(limitsSent(), [2.5 * 1024 * 1024]);

    dialog.speedLimit.amount.value = '-3'; // not a limit: the default instead
    dispatch(dialog.speedLimit.amount, 'change');
    dialog.speedLimit.toggle.checked = false;
    dispatch(dialog.speedLimit.toggle, 'change');
    await settle();
    assert.deepEqual(native.settings(), { downloadSpeedLimit: 0 });
    assert.deepEqual(limitsSent(), [2.5 * 1024 * 1024, 5 * 1024 * 1024, 0]);
  });

  test('the stored value shows on the next opening', async () => {
    makeDialog();
    native.writeSettings({ downloadSpeedLimit: 12 });
    dialog.setOpen(true);
    await settle();
    assert.deepEqual(limit(), [true, false, '12']);
  });
});

describe('settings dialog', () => {
  test('every opening reads the store; absent keys show auto-play off and close on launch on', async () => {
    makeDialog();
    dialog.setOpen(true);
    await settle();
    assert.deepEqual(switches(), { autoPlay: false, closeOnLaunch: true });
    assert.deepEqual(native.settings(), {}, 'reading writes nothing');

    dialog.setOpen(false);
    native.writeSettings({ autoPlay: true, closeOnLaunch: false }); // changed elsewhere
    dialog.setOpen(true);
    await settle();
    assert.deepEqual(switches(), { autoPlay: true, closeOnLaunch: false });
    assert.equal(native.sent('store.get').length, 6); // three keys per opening
  });

  test('a switch is written at once, each key on its own, the later value winning', async () => {
    makeDialog();
    dialog.setOpen(true);
    await settle();
    await flip('autoPlay', true);
    assert.deepEqual(native.settings(), { autoPlay: true });
    await flip('closeOnLaunch', false);
    await flip('closeOnLaunch', true);
    assert.deepEqual(native.settings(), { autoPlay: true, closeOnLaunch: true });
    assert.deepEqual(native.sent('store.set').map((c) => [c.args.path, c.args.key, c.args.value]), [
      ['settings.json', 'autoPlay', true], ['settings.json', 'closeOnLaunch', false], ['settings.json', 'closeOnLaunch', true]]);
  });

  test('a click during a slow opening read is not undone by it', async () => {
    const slow = deferred();
    makeDialog({ 'store.get': ({ key }) => (key === 'autoPlay' ? slow.promise : null) });
    dialog.setOpen(true);
    await settle();
    await flip('autoPlay', true);
    slow.resolve(false);
    await settle();
    assert.equal(dialog.switches.autoPlay.checked, true);
  });

  test('Repair closes the dialog first, then asks for the repair; a failure is only logged', async () => {
    makeDialog({
      repair_client: () => {
        events.push('repair_client');
        throw 'The game client is currently running. Please close it before repairing.';
      },
    });
    dialog.setOpen(true);
    await dispatch(dialog.buttons.repair.children[1], 'click');
    await settle();
    assert.deepEqual(events, ['closed', 'repair_client']);
    assert.deepEqual(log.lines, ['error Repair failed: The game client is currently running. Please close it before repairing.']);
  });

  test('the cross, a click beside the panel and Escape close it; a click inside or a key while closed does not', async () => {
    makeDialog();
    const cases = [
      ['cross', () => dispatch(dialog.buttons.close.children[0], 'click'), 1],
      ['backdrop', () => dispatch(dialog.backdrop, 'click'), 1],
      ['Escape', () => dispatch(keys, 'keydown', { key: 'Escape' }), 1],
      ['inside the panel', () => dispatch(dialog.element, 'click'), 0],
      ['another key', () => dispatch(keys, 'keydown', { key: 'Enter' }), 0],
    ];
    for (const [what, act, expected] of cases) {
      closes = 0;
      dialog.setOpen(true);
      await act();
      assert.equal(closes, expected, what);
      dialog.setOpen(false);
    }
    closes = 0;
    await dispatch(keys, 'keydown', { key: 'Escape' });
    assert.equal(closes, 0, 'Escape while closed');
  });
});
