import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

import { byClass, byLabel, dispatch, installFakeDocument } from './fake_dom.js';
import { createTitleBar } from '../../ui/src/titlebar.js';

// A window whose startDragging() stays outstanding until the test settles it.
function fakeWindow() {
  const calls = { drags: 0, closes: 0 };
  let settle = null;
  return {
    calls,
    ops: {
      startDragging: () => {
        calls.drags += 1;
        return new Promise((resolve, reject) => { settle = { resolve, reject }; });
      },
      close: async () => { calls.closes += 1; },
    },
    finishDrag: () => settle.resolve(null),
    failDrag: (text) => settle.reject(text),
  };
}

describe('title bar', () => {
  let win;
  let bar;
  let settingsClicks;

  beforeEach(() => {
    installFakeDocument();
    win = fakeWindow();
    settingsClicks = 0;
    bar = createTitleBar({ onSettingsClick: () => { settingsClicks += 1; }, windowOps: win.ops });
  });

  test('a press on a button, its icon or anything inside it starts no drag; elsewhere it does', () => {
    const cases = [
      ['the settings button', (b) => byLabel(b, 'Settings'), 0],
      ['the gear picture', (b) => byLabel(b, 'Settings').children[0], 0],
      ['the gear outline', (b) => byLabel(b, 'Settings').children[0].children[0], 0],
      ['the close button', (b) => byLabel(b, 'Close'), 0],
      ['the cross outline', (b) => byLabel(b, 'Close').children[0].children[0], 0],
      ['the bar itself', (b) => b, 1],
      ['the logo', (b) => byClass(b, 'titlebar-logo'), 1],
      ['the space between the buttons', (b) => byClass(b, 'titlebar-buttons'), 1],
    ];
    for (const [what, pick, drags] of cases) {
      const w = fakeWindow();
      const fresh = createTitleBar({ onSettingsClick: () => {}, windowOps: w.ops });
      dispatch(pick(fresh), 'mousedown');
      assert.equal(w.calls.drags, drags, what);
      assert.equal(fresh.style.cursor, drags ? 'grabbing' : 'default', what);
    }
  });

  test('the cursor is the grabbing hand while the drag request is outstanding', async () => {
    assert.equal(bar.style.cursor, 'default');
    const pressed = dispatch(bar, 'mousedown');
    assert.equal(bar.style.cursor, 'grabbing');
    win.finishDrag();
    await pressed;
    assert.equal(bar.style.cursor, 'default');
  });

  test('a refused drag request still gives the default cursor back', async () => {
    const errors = [];
    const original = console.error;
    console.error = (...args) => errors.push(args.join(' '));
    try {
      const pressed = dispatch(bar, 'mousedown');
      win.failDrag('window.start_dragging not allowed');
      await pressed;
    } finally {
      console.error = original;
    }
    assert.equal(bar.style.cursor, 'default');
    assert.match(errors[0], /window.start_dragging not allowed/);
  });

  test('the gear opens the settings and the cross closes the window', async () => {
    await dispatch(byLabel(bar, 'Settings').children[0], 'click');
    assert.equal(settingsClicks, 1);
    assert.equal(win.calls.closes, 0);
    await dispatch(byLabel(bar, 'Close'), 'click');
    assert.equal(win.calls.closes, 1);
    assert.equal(win.calls.drags, 0);
  });
});
