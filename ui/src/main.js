// Entry of the page script.
import baseCss from './theme.css';
import frameCss from './frame.css';
import linksCss from './links.css';
import newsCss from './news.css';
import { createApp } from './app.js';
import { appWindow, invoke, openUrl } from './native.js';
import { createLinksPanel } from './links_panel.js';
import { createNewsPanel } from './news_panel.js';

const style = document.createElement('style');
style.textContent = `${baseCss}\n${frameCss}`;
style.textContent += `\n${linksCss}\n${newsCss}`;
document.head.appendChild(style);

const app = createApp(document.getElementById('root'), { windowOps: appWindow });
createLinksPanel(app.regions.links, { invoke, openUrl });
createNewsPanel(app.regions.news, {
  invoke,
  fetch: (url) => fetch(url),
  openUrl,
  log: (...line) => console.error(...line),
});
