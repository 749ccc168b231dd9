import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { byClass, dispatch, installFakeDocument, textOf } from './fake_dom.js';
import { deferred, installFakeNative, recordingLog, settle } from './fake_native.js';
import { createUpdateBanner } from '../../ui/src/update/banner_view.js';
import { PROGRESS_EVENT, UPDATE_SLOT, createUpdateController } from '../../ui/src/update/controller.js';

let native;
let controller;
let banner;
let log;
let timers;
let slot;

// A clock whose timers can also be cancelled.
function cancellableClock() {
  const pending = new Map();
  let next = 0;
  return {
    setTimer: (fn, ms) => { pending.set(++next, { fn, ms }); return next; },
    clearTimer: (id) => pending.delete(id),
    fireAll() {
      for (const [id, { fn }] of [...pending]) { pending.delete(id); fn(); }
    },
    pending,
  };
}

async function start(handlers) {
  native = installFakeNative(handlers);
  controller = createUpdateController({ setTimer: timers.setTimer, clearTimer: timers.clearTimer, log, slot });
  createUpdateBanner(banner, controller);
  controller.show();
  await settle();
}

// What a user sees: the banner's text and its control.
function looks() {
  if (banner.children.length === 0) return { text: null, control: null };
  const [message, control] = banner.children;
  let shown = null;
  if (control?.tagName === 'BUTTON') shown = `button ${textOf(control)}${control.hasAttribute('disabled') ? ' (disabled)' : ''}`;
  else if (control) shown = `bar ${control.children[0].style.width}`;
  return { text: textOf(message), control: shown, error: message.className.split(' ').includes('update-error') };
}

const progress = (channel, event, data) => native.emit(PROGRESS_EVENT, { channel, event, ...(data ? { data } : {}) });
const channelOf = () => native.sent('updater.download_and_install')[0].args.channel;

beforeEach(() => {
  const document = installFakeDocument();
  banner = document.createElement('div');
  log = recordingLog();
  timers = cancellableClock();
  slot = {};
});

afterEach(() => {
  controller.dispose();
  native.uninstall();
});

describe('update banner, the check', () => {
  test('a newer version shows once with exactly one "v", and waits in the page-wide slot', async () => {
    await start({ 'updater.check': { version: 'vv2.1.0', notes: null, pub_date: null } });
    assert.deepEqual(looks(), { text: 'Launcher update v2.1.0 available', control: 'button Download', error: false });
    assert.equal(byClass(banner, 'update-version').children[0].textContent, 'v2.1.0');
    assert.equal(slot[UPDATE_SLOT].version, 'vv2.1.0');
    assert.equal(timers.pending.size, 1);
  });

  for (const [name, handler, logged] of [
    ['nothing offered', null, []],
    ['a failed check', () => { throw 'update endpoint did not respond with a successful status code'; },
      ['error Update check failed: update endpoint did not respond with a successful status code']],
  ]) {
    test(`${name} shows nothing`, async () => {
      await start({ 'updater.check': handler });
      assert.equal(controller.view().state, 'idle');
      assert.deepEqual(looks(), { text: null, control: null });
      assert.deepEqual(log.lines, logged);
      assert.equal(UPDATE_SLOT in slot, false);
    });
  }

  test('after the 10 s timeout a late answer still brings the banner up', async () => {
    const answer = deferred();
    await start({ 'updater.check': () => answer.promise });
    assert.deepEqual([...timers.pending.values()].map((t) => t.ms), [10000]);
    timers.fireAll();
    assert.equal(controller.view().state, 'idle');
    answer.resolve({ version: '2.1.0' });
    await settle();
    assert.deepEqual(looks().text, 'Launcher update v2.1.0 available');
  });

  test('a page that goes away cancels the timer and ignores the answer', async () => {
    const answer = deferred();
    await start({ 'updater.check': () => answer.promise });
    controller.dispose();
    assert.equal(timers.pending.size, 0);
    answer.resolve({ version: '2.1.0' });
    await settle();
    assert.equal(controller.view().state, 'checking');
    assert.equal(UPDATE_SLOT in slot, false);
  });
});

describe('update banner, download and restart', () => {
  test('progress from the messages, then ready, then a restart', async () => {
    const install = deferred();
    await start({
      'updater.check': { version: '2.1.0' },
      'updater.download_and_install': () => install.promise,
      'process.restart': null,
    });
    dispatch(banner.children[1], 'click');  // settles only when the installation does
    await settle();
    assert.equal(UPDATE_SLOT in slot, false);
    assert.deepEqual(looks(), { text: 'Downloading update... 0%', control: 'bar 0%', error: false });

    const channel = channelOf();
    progress(channel, 'Started', { contentLength: 300 });
    progress(channel, 'Progress', { chunkLength: 100 });
    progress('another', 'Progress', { chunkLength: 100 });  // not this download's
    progress(channel, 'Progress', { chunkLength: 125 });
    assert.deepEqual(looks(), { text: 'Downloading update... 75%', control: 'bar 75%', error: false });
    progress(channel, 'Finished');
    // The package is being checked and installed: no restart into the old program until then.
    assert.deepEqual(looks(), { text: 'Update ready!', control: 'button Restart now (disabled)', error: false });
    await controller.restart();
    assert.equal(native.sent('process.restart').length, 0);

    install.resolve(null);
    await settle();
    assert.deepEqual(looks(), { text: 'Update ready!', control: 'button Restart now', error: false });
    await dispatch(banner.children[1], 'click');
    assert.equal(native.sent('process.restart').length, 1);
  });

  test('without a content length the banner stays at 0% until the download finishes', async () => {
    const install = deferred();
    await start({ 'updater.check': { version: '2.1.0' }, 'updater.download_and_install': () => install.promise });
    controller.download();
    await settle();
    progress(channelOf(), 'Started', {});
    progress(channelOf(), 'Progress', { chunkLength: 4096 });
    assert.equal(looks().text, 'Downloading update... 0%');
    progress(channelOf(), 'Finished');
    assert.equal(looks().text, 'Update ready!');
    install.resolve(null);
    await settle();
    assert.equal(looks().control, 'button Restart now');
  });

  for (const [name, beforeFailure] of [
    ['during the download', ['Started']],
    ['during the installation, after "Finished"', ['Started', 'Finished']],
  ]) {
    test(`a failure ${name} shows the error banner, keeps the text, and later messages change nothing`, async () => {
      const install = deferred();
      await start({ 'updater.check': { version: '2.1.0' }, 'updater.download_and_install': () => install.promise });
      controller.download();
      await settle();
      for (const event of beforeFailure) progress(channelOf(), event, event === 'Started' ? { contentLength: 10 } : undefined);
      install.reject('The signature verification failed');
      await settle();
      progress(channelOf(), 'Finished');
      assert.deepEqual(looks(), { text: 'Update check failed', control: null, error: true });
      assert.equal(controller.view().error, 'The signature verification failed');
      await controller.restart();
      assert.equal(native.sent('process.restart').length, 0);
    });
  }

  test('an answer that outruns the "Finished" message still ends ready; a second Download does nothing', async () => {
    await start({ 'updater.check': { version: '2.1.0' }, 'updater.download_and_install': null });
    await controller.download();
    assert.deepEqual(looks(), { text: 'Update ready!', control: 'button Restart now', error: false });
    await controller.download();
    assert.equal(native.sent('updater.download_and_install').length, 1);
  });
});
