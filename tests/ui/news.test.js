import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

import { allByClass, byClass, dispatch, installFakeDocument, textOf } from './fake_dom.js';
import { fetchNews } from '../../ui/src/news_feed.js';
import { createNewsPanel } from '../../ui/src/news_panel.js';
import { tagBackground, tagColor, tagText } from '../../ui/src/news_tag.js';

const API_URL = 'https://api.velmora.example';
const configWithApi = async (cmd, { key }) => {
  assert.deepEqual([cmd, key], ['get_config', 'API_URL']);
  return API_URL;
};
const json = (body, status = 200) => new Response(JSON.stringify(body), { status });

// A log that keeps its lines for the test.
function recordingLog() {
  const lines = [];
  return { lines, log: (...parts) => lines.push(parts) };
}

describe('news tag', () => {
  test('colour by type, matched exactly; the text reads the type in upper case', () => {
    const cases = [
      ['update', '#00aeff', 'UPDATE'],
      ['event', '#f2af4e', 'EVENT'],
      ['hotfix', '#ff4444', 'HOTFIX'],
      ['news', '#4caf50', 'NEWS'],
      ['Update', '#a0a0a0', 'UPDATE'],
      ['maintenance', '#a0a0a0', 'MAINTENANCE'],
      ['', '#a0a0a0', ''],
      [undefined, '#a0a0a0', ''],
      ['constructor', '#a0a0a0', 'CONSTRUCTOR'],
      ['__proto__', '#a0a0a0', '__PROTO__'],
    ];
    for (const [type, color, text] of cases) {
      assert.equal(tagColor(type), color, String(type));
      assert.equal(tagText(type), text, String(type));
    }
    assert.equal(tagBackground('#00aeff'), '#00aeff22');
  });
});

describe('news feed', () => {
  test('one plain GET of the API base followed by the feed path; entries come back in order', async () => {
    const requests = [];
    const feed = [{ type: 'event', title: 'B', date: '2' }, { type: 'news', title: 'A', date: '1', extra: true }];
    const { lines, log } = recordingLog();
    const news = await fetchNews({ invoke: configWithApi, fetch: async (...args) => { requests.push(args); return json(feed); }, log });
    assert.deepEqual(requests, [['https://api.velmora.example/launcher/news.php']]);
    assert.deepEqual(news, feed);
    assert.deepEqual(lines, []);
  });

  test('every failure is logged as "Error fetching news:" and leaves the list empty', async () => {
    const cases = [
      ['status 404', configWithApi, async () => json([], 404), 'Failed to fetch news'],
      ['status 500', configWithApi, async () => json([{ type: 'news' }], 500), 'Failed to fetch news'],
      ['API_URL missing', async () => { throw "Config key 'API_URL' not set for platform 'linux'"; }, null,
        "Config key 'API_URL' not set for platform 'linux'"],
      ['network unreachable', configWithApi, async () => { throw new TypeError('Load failed'); }, 'Load failed'],
      ['a body that is not JSON', configWithApi, async () => new Response('<html>', { status: 200 }), /JSON/],
      ['a JSON object', configWithApi, async () => json({ news: [] }), 'the news feed is not a list'],
      ['a feed longer than 1 MiB', configWithApi,
        async () => json([{ type: 'news', title: 'x'.repeat(1024 * 1024) }]), 'the news feed is larger than 1 MiB'],
      ['an endless feed', configWithApi, async () => new Response(new ReadableStream({
        pull(controller) { controller.enqueue(new TextEncoder().encode('[' + ' '.repeat(65536))); },
      })), 'the news feed is larger than 1 MiB'],
    ];
    for (const [what, invoke, fetch, message] of cases) {
      const { lines, log } = recordingLog();
      const fetched = [];
      const news = await fetchNews({ invoke, fetch: async (url) => { fetched.push(url); return fetch(url); }, log });
      assert.deepEqual(news, [], what);
      assert.equal(lines.length, 1, what);
      assert.equal(lines[0][0], 'Error fetching news:', what);
      const error = lines[0][1];
      const text = typeof error === 'string' ? error : error.message;
      if (message instanceof RegExp) assert.match(text, message, what);
      else assert.equal(text, message, what);
      if (fetch === null) assert.deepEqual(fetched, [], `${what}: nothing is requested`);
    }
  });
});

describe('news panel', () => {
  let cell;
  let opened;
  const openUrl = async (url) => { opened.push(url); };

  beforeEach(() => {
    installFakeDocument();
    cell = document.createElement('section');
    opened = [];
  });

  const spinners = () => allByClass(cell, 'news-loading');
  const emptyNotes = () => allByClass(cell, 'news-empty').map(textOf);

  test('the header reads "News" with its rule beside it', () => {
    createNewsPanel(cell, { invoke: () => new Promise(() => {}), fetch: null, openUrl, log: () => {} });
    const header = byClass(cell, 'news-header');
    assert.equal(textOf(header.children[0]), 'News');
    assert.equal(header.children[1].className, 'news-rule');
  });

  test('the spinner shows until the one request ends, then the entries in the order received', async () => {
    let answer;
    const requests = [];
    const fetch = (url) => { requests.push(url); return new Promise((resolve) => { answer = resolve; }); };
    const panel = createNewsPanel(cell, { invoke: configWithApi, fetch, openUrl, log: () => {} });
    assert.equal(spinners().length, 1);
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(requests.length, 1);
    assert.equal(spinners().length, 1, 'still loading while the request is open');
    assert.equal(panel.state.loading, true);
    assert.equal(byClass(cell, 'news-list').getAttribute('aria-busy'), 'true');

    answer(json([
      { type: 'update', date: '2024-05-01', title: 'Patch 1.2', link: 'https://www.velmora.example/patch' },
      { type: 'Update', date: 'May 2', title: 'Capitalised' },
      { title: 'No type', date: '', link: '' },
    ]));
    await panel.ready;
    assert.equal(panel.state.loading, false);
    assert.equal(spinners().length, 0);
    assert.equal(byClass(cell, 'news-list').getAttribute('aria-busy'), null);
    assert.deepEqual(emptyNotes(), []);

    const entries = allByClass(cell, 'news-entry');
    const shown = entries.map((e) => {
      const tag = byClass(e, 'news-tag');
      return [textOf(tag), tag.getAttribute('style'), textOf(byClass(e, 'news-date')), textOf(byClass(e, 'news-title'))];
    });
    assert.deepEqual(shown, [
      ['UPDATE', 'color: #00aeff; background-color: #00aeff22', '2024-05-01', 'Patch 1.2'],
      ['UPDATE', 'color: #a0a0a0; background-color: #a0a0a022', 'May 2', 'Capitalised'],
      ['', 'color: #a0a0a0; background-color: #a0a0a022', '', 'No type'],
    ]);
    assert.equal(requests.length, 1, 'the feed is fetched once');
  });

  test('only an entry with a link is clickable and shows the pointer and hover', async () => {
    const feed = [
      { type: 'event', date: 'd1', title: 'With link', link: 'https://www.velmora.example/event' },
      { type: 'news', date: 'd2', title: 'Without link' },
      { type: 'news', date: 'd3', title: 'Empty link', link: '' },
    ];
    const panel = createNewsPanel(cell, { invoke: configWithApi, fetch: async () => json(feed), openUrl, log: () => {} });
    await panel.ready;
    const entries = allByClass(cell, 'news-entry');
    assert.deepEqual(entries.map((e) => e.className), ['news-entry news-entry-link', 'news-entry', 'news-entry']);
    for (const e of entries) await dispatch(byClass(e, 'news-title'), 'click');
    assert.deepEqual(opened, ['https://www.velmora.example/event']);

    // From the keyboard: only the entry with a link is in the Tab order, and Enter opens it.
    assert.deepEqual(entries.map((e) => [e.getAttribute('role'), e.getAttribute('tabindex')]),
      [['link', '0'], [null, null], [null, null]]);
    for (const e of entries) {
      await dispatch(e, 'keydown', { key: 'Tab' });
      await dispatch(e, 'keydown', { key: 'Enter' });
    }
    assert.deepEqual(opened, ['https://www.velmora.example/event', 'https://www.velmora.example/event']);
  });

  test('an empty feed and a 404 both end in "No news available."; only the 404 is logged', async () => {
    const cases = [
      ['empty array', async () => json([]), 0],
      ['status 404', async () => new Response('Not Found', { status: 404 }), 1],
    ];
    for (const [what, fetch, logged] of cases) {
      cell = document.createElement('section');
      const { lines, log } = recordingLog();
      const panel = createNewsPanel(cell, { invoke: configWithApi, fetch, openUrl, log });
      await panel.ready;
      assert.equal(spinners().length, 0, what);
      assert.deepEqual(emptyNotes(), ['No news available.'], what);
      assert.equal(allByClass(cell, 'news-entry').length, 0, what);
      assert.equal(lines.length, logged, what);
      if (logged) assert.deepEqual([lines[0][0], lines[0][1].message], ['Error fetching news:', 'Failed to fetch news']);
    }
  });
});
