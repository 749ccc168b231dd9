import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dispatch, installFakeDocument } from './fake_dom.js';
import { installZoomKeys, nextZoom } from '../../ui/src/zoom.js';

test('Ctrl+plus and Ctrl+minus step between 100 % and 200 %, Ctrl+0 resets', () => {
  const cases = [
    // current, key, next
    [1, '+', 1.1], [1, '=', 1.1], [1.75, '+', 2], [2, '+', 2], [1, '-', 1], [1.25, '-', 1.1],
    [2, '0', 1], [1.3, '+', 1.75], [1, 'a', null],
  ];
  for (const [current, key, next] of cases) assert.equal(nextZoom(current, key), next, `${current} ${key}`);
});

test('only Ctrl with a zoom key changes the page zoom', async () => {
  const document = installFakeDocument();
  const keys = document.createElement('body');
  const page = document.createElement('html');
  installZoomKeys(keys, page);
  let prevented = 0;
  const press = (key, ctrlKey = true) => dispatch(keys, 'keydown', { key, ctrlKey, preventDefault: () => { prevented += 1; } });
  for (let i = 0; i < 7; i += 1) await press('+');
  assert.deepEqual([page.style.zoom, page.hasAttribute('data-zoomed')], ['2', true]);
  await press('-', false);
  await press('x');
  assert.equal(page.style.zoom, '2');
  await press('0');
  assert.deepEqual([page.style.zoom, page.hasAttribute('data-zoomed'), prevented], ['', false, 8]);
});
