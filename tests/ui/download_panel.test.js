import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { dispatch, installFakeDocument } from './fake_dom.js';
import { deferred, fakeClock, installFakeNative, recordingLog, settle } from './fake_native.js';
import { createDownloadController } from '../../ui/src/download/controller.js';
import { BANNERS, createDownloadPanel } from '../../ui/src/download/panel_view.js';

let native;
let controller;
let panel;

beforeEach(() => {
  const document = installFakeDocument();
  native = installFakeNative({ start_download: () => deferred().promise });
  controller = createDownloadController({ setTimer: fakeClock().setTimer, log: recordingLog() });
  panel = createDownloadPanel(document.createElement('section'), controller);
  controller.show();
});

afterEach(() => {
  controller.dispose();
  native.uninstall();
});

// What a user would see, read off the elements.
function looks() {
  const { bar, banners, buttons, error } = panel;
  const shownBanner = Object.entries(banners).find(([, element]) => !element.hidden)?.[0] ?? null;
  return {
    percent: bar.parts.text.children[0].children[0].textContent,
    width: bar.parts.fill.style.width,
    level: bar.parts.fill.dataset.level,
    shimmer: !bar.parts.shimmer.hidden,
    pulsing: bar.parts.text.dataset.active === 'true',
    caption: bar.parts.captionRow.hidden ? null : bar.parts.rateText.children[0].textContent,
    amount: bar.parts.captionRow.hidden || bar.parts.amountText.hidden ? null : bar.parts.amountText.children[0].textContent,
    error: error.hidden ? null : [error.children[0].textContent, error.getAttribute('title')],
    banner: shownBanner,
    buttons: Object.entries(buttons).filter(([, b]) => !b.hidden).map(([name, b]) => (b.disabled ? `${name} (disabled)` : name)),
  };
}

describe('download panel rendering', () => {
  test('each state draws its bar, banner and buttons', () => {
    assert.deepEqual(looks(), { percent: '0.0%', width: '0%', level: 'empty', shimmer: false, pulsing: false,
      caption: null, amount: null, error: null, banner: null, buttons: ['play (disabled)'] });

    native.emit('download-progress', { received: 384, total: 1024, speed: 1536, phase: 'hdmap' });
    assert.deepEqual(looks(), { percent: '37.5%', width: '37.5%', level: 'active', shimmer: true, pulsing: true,
      caption: 'HD map · 1.5 KB/s', amount: '384 B of 1 KB', error: null, banner: null, buttons: ['pause', 'play (disabled)'] });

    const failure = 'Archive download failed: HTTP 503 from https://cdn.velmora.example/client-7.zip';
    native.emit('download-complete', { success: false, errors: [failure, 'a second error'], files_downloaded: 0 });
    assert.deepEqual(looks(), { percent: '37.5%', width: '37.5%', level: 'active', shimmer: true, pulsing: true,
      caption: null, amount: null, error: [failure, failure], banner: null, buttons: ['retry', 'play (disabled)'] });

    native.emit('update-staged', null);
    assert.deepEqual(looks(), { percent: '100.0%', width: '100%', level: 'full', shimmer: false, pulsing: false,
      caption: null, amount: null, error: null, banner: 'update-downloaded', buttons: ['apply'] });

    native.emit('download-complete', { success: true, errors: [], files_downloaded: 0 });
    assert.deepEqual(looks(), { percent: '100.0%', width: '100%', level: 'full', shimmer: false, pulsing: false,
      caption: null, amount: null, error: null, banner: null, buttons: ['play'] });
    assert.equal(panel.buttons.play.dataset.ready, 'true');
  });

  test('Pause says so at once, "download-paused" that the transfers stopped, Resume goes on', async () => {
    native.emit('download-progress', { received: 512, total: 1024, speed: 100, phase: 'client' });
    dispatch(panel.buttons.pause, 'click');
    assert.deepEqual([looks().caption, looks().buttons], ['Pausing...', ['resume', 'play (disabled)']]);
    native.emit('download-paused', { phase: 'client' });
    assert.deepEqual([looks().caption, looks().amount, looks().buttons], ['Paused', '512 B of 1 KB', ['resume', 'play (disabled)']]);
    dispatch(panel.buttons.resume, 'click');
    await settle();
    native.emit('download-progress', { received: 10, total: 512, speed: 100, phase: 'client', kept: 512 });
    assert.deepEqual([looks().caption, looks().amount, looks().percent, looks().buttons],
      ['100 B/s', '522 B of 1 KB', '51.0%', ['pause', 'play (disabled)']]);
    assert.deepEqual(native.sent('pause_download').length + native.sent('resume_download').length, 2);
  });

  test('a pause while the archive is unpacked waits for the extraction, and a run that ends first lifts it', async () => {
    native.emit('download-progress', { received: 1024, total: 1024, speed: 100, phase: 'client' });
    dispatch(panel.buttons.pause, 'click');
    assert.equal(looks().caption, 'Pausing after the extraction...');
    native.emit('download-complete', { success: true, errors: [], files_downloaded: 3 });
    await settle();
    assert.deepEqual([looks().caption, looks().buttons], [null, ['play']]);
    // The native side is not left paused for the next run.
    assert.equal(native.sent('resume_download').length, 1);
  });

  test('the bar is a progressbar with its value, and the state is announced once per change', () => {
    const { track } = panel.bar.parts;
    const said = () => panel.announcement.textContent;
    assert.deepEqual([track.getAttribute('role'), track.getAttribute('aria-valuenow')], ['progressbar', '0']);
    assert.equal(said(), 'Checking game files');
    native.emit('download-progress', { received: 384, total: 1024, speed: 1536, phase: 'client' });
    assert.deepEqual([track.getAttribute('aria-valuenow'), track.getAttribute('aria-valuetext'), said()],
      ['37.5', '37.5%, 384 B of 1 KB', 'Downloading']);
    dispatch(panel.buttons.pause, 'click');
    native.emit('download-paused', { phase: 'client' });
    assert.equal(said(), 'Paused');
    native.emit('download-complete', { success: false, errors: ['HTTP 503'], files_downloaded: 0 });
    assert.deepEqual([said(), panel.error.getAttribute('tabindex')], ['Download failed', '0']);
  });

  test('banners carry the texts the user reads', () => {
    const text = (kind) => panel.banners[kind].children[1].children[0].textContent;
    assert.equal(text('update-downloaded'), 'A new update has been downloaded. Close the game to finish the update.');
    assert.equal(text('game-running'), 'The game is still running! You must close it before the update can be applied.');
    assert.equal(text('applying'), BANNERS.applying.text);
    assert.equal(BANNERS.applying.text, 'Applying update...');
  });

  test('the buttons run their actions', async () => {
    native.emit('download-complete', { success: false, errors: ['x'], files_downloaded: 0 });
    // The native side never answers "start_download" here, so the clicks are not awaited.
    dispatch(panel.buttons.retry, 'click');
    native.emit('update-staged', null);
    dispatch(panel.buttons.apply, 'click');
    assert.equal(looks().banner, 'applying');
    await settle();
    native.emit('download-complete', { success: true, errors: [], files_downloaded: 2 });
    dispatch(panel.buttons.play.children[1], 'click');
    await settle();
    assert.deepEqual(native.calls.map((c) => c.cmd).filter((c) => !['get_config', 'get_graphics_engine', 'store.load', 'store.get'].includes(c)),
      ['start_download', 'start_download', 'apply_update', 'start_game']);
  });
});
