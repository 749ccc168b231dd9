// The links panel: four outlined buttons, each opening one of the game's web addresses.
import { h } from './dom.js';
import { bookIcon, chatBubblesIcon, globeIcon, personAddIcon } from './icons.js';
import { LINKS, emptyLinks, loadLinks, openLink } from './links.js';

const ICONS = { website: globeIcon, wiki: bookIcon, register: personAddIcon, discord: chatBubblesIcon };

// Fills `cell` and starts loading the addresses; the panel is marked busy until they are stored
// (or refused). A click before then does nothing, like a click on a button without an address.
export function createLinksPanel(cell, { invoke, openUrl }) {
  const state = emptyLinks();
  const buttons = LINKS.map(({ label, field }) =>
    h('button', { type: 'button', className: 'link-button', 'data-link': field, onClick: () => openLink(state[field], openUrl) },
      h('span', { className: 'link-button-icon' }, ICONS[field]()),
      label));
  const panel = h('div', { className: 'links-panel', 'aria-busy': 'true' }, h('div', { className: 'links-stack' }, ...buttons));
  cell.append(panel);

  const ready = loadLinks(invoke).then((links) => {
    if (links) Object.assign(state, links);
    panel.removeAttribute('aria-busy');
  });
  return { state, ready };
}
