import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

import { allByClass, byClass, dispatch, installFakeDocument, textOf } from './fake_dom.js';
import { createLinksPanel } from '../../ui/src/links_panel.js';

const CONFIG = {
  WEBSITE_URL: 'https://www.velmora.example',
  WIKI_URL: 'https://wiki.velmora.example',
  REGISTER_URL: 'https://www.velmora.example/account/create',
  DISCORD_INVITE: 'https://discord.velmora.example/invite',
};

// "get_config" whose answers the test hands out one key at a time.
function heldConfig() {
  const pending = new Map();
  const invoke = (cmd, { key }) => {
    assert.equal(cmd, 'get_config');
    return new Promise((resolve, reject) => pending.set(key, { resolve, reject }));
  };
  return { invoke, pending };
}

function recordingOpener() {
  const opened = [];
  return { opened, openUrl: async (url) => { opened.push(url); } };
}

const buttonFor = (cell, field) => allByClass(cell, 'link-button').find((b) => b.getAttribute('data-link') === field);

describe('links panel', () => {
  let cell;
  beforeEach(() => {
    installFakeDocument();
    cell = document.createElement('section');
  });

  test('four buttons, top to bottom, each with its pictogram before the label', () => {
    createLinksPanel(cell, { invoke: () => new Promise(() => {}), openUrl: async () => {} });
    const buttons = allByClass(cell, 'link-button');
    assert.deepEqual(buttons.map(textOf), ['Website', 'Wiki', 'Register', 'Discord']);
    for (const button of buttons) assert.equal(button.children[0].children[0].tagName, 'svg');
  });

  test('the four keys are asked for together and stored only when all have answered', async () => {
    const config = heldConfig();
    const { opened, openUrl } = recordingOpener();
    const panel = createLinksPanel(cell, { invoke: config.invoke, openUrl });
    assert.deepEqual([...config.pending.keys()], ['WEBSITE_URL', 'WIKI_URL', 'REGISTER_URL', 'DISCORD_INVITE']);

    for (const key of ['WEBSITE_URL', 'WIKI_URL', 'REGISTER_URL']) config.pending.get(key).resolve(CONFIG[key]);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(panel.state, { website: '', wiki: '', register: '', discord: '' });
    assert.equal(byClass(cell, 'links-panel').getAttribute('aria-busy'), 'true');
    await dispatch(buttonFor(cell, 'website'), 'click');
    assert.deepEqual(opened, [], 'a click before the addresses are stored does nothing');

    config.pending.get('DISCORD_INVITE').resolve(CONFIG.DISCORD_INVITE);
    await panel.ready;
    assert.equal(byClass(cell, 'links-panel').getAttribute('aria-busy'), null);
    assert.deepEqual(panel.state, {
      website: CONFIG.WEBSITE_URL, wiki: CONFIG.WIKI_URL, register: CONFIG.REGISTER_URL, discord: CONFIG.DISCORD_INVITE,
    });
    for (const field of ['discord', 'website', 'register', 'wiki']) await dispatch(buttonFor(cell, field), 'click');
    assert.deepEqual(opened, [CONFIG.DISCORD_INVITE, CONFIG.WEBSITE_URL, CONFIG.REGISTER_URL, CONFIG.WIKI_URL]);
  });

  test('one failing key leaves every button without an address', async () => {
    const config = heldConfig();
    const { opened, openUrl } = recordingOpener();
    const panel = createLinksPanel(cell, { invoke: config.invoke, openUrl });
    for (const key of ['WEBSITE_URL', 'WIKI_URL', 'DISCORD_INVITE']) config.pending.get(key).resolve(CONFIG[key]);
    config.pending.get('REGISTER_URL').reject("Config key 'REGISTER_URL' not set for platform 'linux'");
    await panel.ready;
    assert.deepEqual(panel.state, { website: '', wiki: '', register: '', discord: '' });
    for (const button of allByClass(cell, 'link-button')) await dispatch(button, 'click');
    assert.deepEqual(opened, []);
  });

  test('an empty address does nothing and a failing opener is not the page\'s concern', async () => {
    const opened = [];
    const openUrl = (url) => { opened.push(url); return Promise.reject(new Error('no handler')); };
    const panel = createLinksPanel(cell, {
      invoke: async (cmd, { key }) => (key === 'WIKI_URL' ? '' : CONFIG[key]),
      openUrl,
    });
    await panel.ready;
    await dispatch(buttonFor(cell, 'wiki'), 'click');
    assert.deepEqual(opened, []);
    // A rejection left unhandled would fail this test run.
    await dispatch(buttonFor(cell, 'website'), 'click');
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(opened, [CONFIG.WEBSITE_URL]);
  });
});
