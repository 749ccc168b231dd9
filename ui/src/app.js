// The page root: background art under its overlay, then the update banner, the title bar, the
// main grid with its three cells, and the settings dialog's modal layer.
import { h } from './dom.js';
import { createTitleBar } from './titlebar.js';

export function createApp(root, { windowOps }) {
  const state = { settingsOpen: false };

  // Filled by the settings dialog; shown while `open`, a layer that takes no room in the column.
  const settingsLayer = h('div', { className: 'settings-layer', 'data-region': 'settings', role: 'dialog', 'aria-modal': 'true' });
  const setSettingsOpen = (open) => {
    state.settingsOpen = open;
    settingsLayer.toggleAttribute('data-open', open);
  };

  const titleBar = createTitleBar({ onSettingsClick: () => setSettingsOpen(true), windowOps });
  const grid = h('main', { className: 'main-grid' },
    h('section', { className: 'grid-links', 'data-region': 'links' }),
    h('section', { className: 'grid-news', 'data-region': 'news' }),
    h('section', { className: 'grid-download', 'data-region': 'download' }));

  root.className = 'app-root';
  root.append(
    h('div', { className: 'app-overlay' }),
    h('div', { className: 'update-banner', 'data-region': 'update-banner' }),
    titleBar,
    grid,
    settingsLayer,
  );
  return {
    state,
    regions: Object.fromEntries([...root.querySelectorAll('[data-region]')].map((el) => [el.dataset.region, el])),
    openSettings: () => setSettingsOpen(true),
    closeSettings: () => setSettingsOpen(false),
  };
}
