import assert from 'node:assert/strict';
import { test } from 'node:test';

import { byLabel, dispatch, installFakeDocument } from './fake_dom.js';
import { createApp } from '../../ui/src/app.js';

test('the page root lays out overlay, banner, title bar, grid and the settings layer', async () => {
  const document = installFakeDocument();
  const root = document.createElement('div');
  const app = createApp(root, { windowOps: { startDragging: async () => null, close: async () => null } });

  assert.deepEqual(root.children.map((c) => c.className.split(' ')[0]),
    ['visually-hidden', 'app-overlay', 'update-banner', 'titlebar', 'main-grid', 'settings-layer']);
  assert.deepEqual([root.children[0].tagName.toLowerCase(), root.children[0].children[0].textContent], ['h1', 'Velmora Launcher']);
  const grid = root.children[4];
  assert.deepEqual(grid.children, [app.regions.links, app.regions.news, app.regions.download]);

  const changes = [];
  app.onSettingsOpenChange((open) => changes.push(open));
  assert.equal(app.state.settingsOpen, false);
  await dispatch(byLabel(root, 'Settings'), 'click');
  assert.equal(app.state.settingsOpen, true);
  assert.equal(app.regions.settings.hasAttribute('data-open'), true);
  // Everything behind the dialog is out of reach while it is open, and back after.
  const behind = [app.regions.updateBanner, root.children[3], grid];
  assert.deepEqual(behind.map((e) => e.hasAttribute('inert')), [true, true, true]);
  app.openSettings(); // already open: no second opening
  app.closeSettings();
  assert.equal(app.regions.settings.hasAttribute('data-open'), false);
  assert.deepEqual(behind.map((e) => e.hasAttribute('inert')), [false, false, false]);
  assert.deepEqual(changes, [true, false]);
});
