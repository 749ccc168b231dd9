import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { invoke, listen, openStore, receive, useTransport } from '../../ui/src/native.js';

// A bridge that answers from a table keyed by command name and records what was sent.
function fakeBridge(answers) {
  const sent = [];
  useTransport(async (text) => {
    const request = JSON.parse(text);
    sent.push(request);
    const answer = answers[request.cmd];
    return JSON.stringify(typeof answer === 'function' ? answer(request.args) : answer);
  });
  return sent;
}

afterEach(() => useTransport(null));

describe('native bridge', () => {
  test('a call sends its name and arguments and resolves with the value', async () => {
    const sent = fakeBridge({ get_config: { ok: { OpenGL: 'velm' } } });
    assert.deepEqual(await invoke('get_config', { key: 'CLIENTS' }), { OpenGL: 'velm' });
    assert.deepEqual(sent, [{ cmd: 'get_config', args: { key: 'CLIENTS' } }]);
  });

  test('an error answer rejects with exactly the native text, and null is a value', async () => {
    fakeBridge({
      start_game: { error: 'PENDING_UPDATE: an update waits' },
      has_staged_update: { ok: null },
    });
    await assert.rejects(invoke('start_game', { clientName: 'OpenGL' }), (e) => e === 'PENDING_UPDATE: an update waits');
    assert.equal(await invoke('has_staged_update'), null);
  });

  test('events of one batch reach their listeners in order; unlisten stops them', () => {
    const seen = [];
    const stop = listen('download-progress', ({ payload }) => seen.push(['progress', payload.received]));
    listen('download-complete', ({ event, payload }) => seen.push([event, payload.success]));
    const batch = [
      { event: 'download-progress', payload: { received: 1 } },
      { event: 'download-complete', payload: { success: true } },
      { event: 'download-progress', payload: { received: 2 } },
      { event: 'update-staged', payload: null },
    ];
    assert.equal(receive(JSON.stringify(batch)), 4);
    assert.deepEqual(seen, [['progress', 1], ['download-complete', true], ['progress', 2]]);
    stop();
    receive(JSON.stringify([{ event: 'download-progress', payload: { received: 3 } }]));
    assert.equal(seen.length, 3);
  });

  test('a failing listener does not keep the others from their events', () => {
    const seen = [];
    const original = console.error;
    console.error = () => {};
    try {
      listen('update-staged', () => { throw new Error('boom'); });
      listen('update-staged', ({ payload }) => seen.push(payload));
      receive(JSON.stringify([{ event: 'update-staged', payload: null }]));
    } finally {
      console.error = original;
    }
    assert.deepEqual(seen, [null]);
  });

  test('the settings store: absent keys read as undefined, sets carry the value', async () => {
    const stored = {};
    const sent = fakeBridge({
      'store.load': { ok: 'settings.json' },
      'store.get': ({ key }) => ({ ok: key in stored ? stored[key] : null }),
      'store.set': ({ key, value }) => { stored[key] = value; return { ok: null }; },
    });
    const store = await openStore('settings.json');
    assert.equal(await store.get('autoPlay'), undefined);
    await store.set('autoPlay', false);
    assert.equal(await store.get('autoPlay'), false);
    assert.deepEqual(sent[0], { cmd: 'store.load', args: { path: 'settings.json', options: { autoSave: true } } });
  });
});
