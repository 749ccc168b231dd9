// The news feed: one request from the page itself to the game's web API, answered with a JSON
// array of { type, title, date, link? }.

export const NEWS_PATH = '/launcher/news.php';

// The longest feed taken: a few hundred entries are a few KiB, and no server may fill the page's
// memory with an endless one.
export const MAX_NEWS_BYTES = 1024 * 1024;

// The body's text, read until it is longer than `limit` bytes (then an error).
async function readText(response, limit) {
  const reader = response.body?.getReader();
  if (!reader) return '';
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => {});
      throw new Error('the news feed is larger than 1 MiB');
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

// Resolves with the feed's entries, or with an empty list after logging why there are none.
// `fetch` is the page's own network access; `log` is its diagnostic console.
export async function fetchNews({ invoke, fetch, log }) {
  try {
    const base = await invoke('get_config', { key: 'API_URL' });
    const response = await fetch(`${base}${NEWS_PATH}`);
    if (!response.ok) throw new Error('Failed to fetch news');
    const body = JSON.parse(await readText(response, MAX_NEWS_BYTES));
    if (!Array.isArray(body)) throw new Error('the news feed is not a list');
    // An element that is not an object has nothing to show.
    return body.filter((item) => item !== null && typeof item === 'object' && !Array.isArray(item));
  } catch (error) {
    log('Error fetching news:', error);
    return [];
  }
}

const text = (value) => (typeof value === 'string' ? value : '');

// What an entry shows; `link` is null when the entry cannot be clicked.
export function newsEntry(item) {
  const link = typeof item.link === 'string' && item.link !== '' ? item.link : null;
  return { type: item.type, date: text(item.date), title: text(item.title), link };
}
