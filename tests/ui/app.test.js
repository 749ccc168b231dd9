import assert from 'node:assert/strict';
import { test } from 'node:test';

import { byLabel, dispatch, installFakeDocument } from './fake_dom.js';
import { createApp } from '../../ui/src/app.js';

test('the page root lays out overlay, banner, title bar, grid and the settings layer', async () => {
  const document = installFakeDocument();
  const root = document.createElement('div');
  const app = createApp(root, { windowOps: { startDragging: async () => null, close: async () => null } });

  assert.deepEqual(root.children.map((c) => c.className.split(' ')[0]),
    ['app-overlay', 'update-banner', 'titlebar', 'main-grid', 'settings-layer']);
  const grid = root.children[3];
  assert.deepEqual(grid.children, [app.regions.links, app.regions.news, app.regions.download]);

  const changes = [];
  app.onSettingsOpenChange((open) => changes.push(open));
  assert.equal(app.state.settingsOpen, false);
  await dispatch(byLabel(root, 'Settings'), 'click');
  assert.equal(app.state.settingsOpen, true);
  assert.equal(app.regions.settings.hasAttribute('data-open'), true);
  app.openSettings(); // already open: no second opening
  app.closeSettings();
  assert.equal(app.regions.settings.hasAttribute('data-open'), false);
  assert.deepEqual(changes, [true, false]);
});
