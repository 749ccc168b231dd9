// The news panel: a header with its rule, and a scrolling list that shows a spinner until the
// feed has answered, then the entries or "No news available.".
import { h, svg } from './dom.js';
import { fetchNews, newsEntry } from './news_feed.js';
import { tagBackground, tagColor, tagText } from './news_tag.js';
import { openLink } from './links.js';

function spinner() {
  return h('div', { className: 'news-loading', role: 'progressbar', 'aria-label': 'Loading news' },
    svg('svg', { className: 'news-spinner', viewBox: '22 22 44 44', width: '24', height: '24', 'aria-hidden': 'true' },
      svg('circle', { cx: '44', cy: '44', r: '20.2', fill: 'none', stroke: 'currentColor', 'stroke-width': '3.6' })));
}

function entry(item, openUrl) {
  const { type, date, title, link } = newsEntry(item);
  const color = tagColor(type);
  const chip = h('span', { className: 'news-tag', style: `color: ${color}; background-color: ${tagBackground(color)}` },
    tagText(type));
  const props = { className: link ? 'news-entry news-entry-link' : 'news-entry' };
  if (link) {
    // A link in all but the element: reached with Tab, opened with Enter.
    Object.assign(props, { role: 'link', tabindex: '0', onClick: () => openLink(link, openUrl) });
    props.onKeydown = (event) => {
      if (event.key === 'Enter') openLink(link, openUrl);
    };
  }
  return h('div', props,
    h('div', { className: 'news-entry-head' }, chip, h('span', { className: 'news-date text-caption' }, date)),
    h('div', { className: 'news-title text-body' }, title));
}

function listContent(state, openUrl) {
  if (state.loading) return [spinner()];
  if (state.news.length === 0) return [h('p', { className: 'news-empty text-body' }, 'No news available.')];
  return state.news.map((item) => entry(item, openUrl));
}

// Fills `cell` and fetches the feed once. `ready` resolves when the spinner has given way.
export function createNewsPanel(cell, { invoke, fetch, openUrl, log }) {
  const state = { news: [], loading: true };
  const list = h('div', { className: 'news-list' });
  const render = () => {
    if (state.loading) list.setAttribute('aria-busy', 'true');
    else list.removeAttribute('aria-busy');
    list.replaceChildren(...listContent(state, openUrl));
  };
  cell.append(h('div', { className: 'news-panel' },
    h('div', { className: 'news-header' },
      h('h2', { className: 'news-heading' }, 'News'),
      h('div', { className: 'news-rule' })),
    list));
  render();

  const ready = fetchNews({ invoke, fetch, log }).then((news) => {
    state.news = news;
    state.loading = false;
    render();
  });
  return { state, ready };
}
