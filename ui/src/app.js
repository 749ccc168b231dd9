// The page root: background art under its overlay, then the update banner, the title bar, the
// main grid with its three cells, and the settings dialog's modal layer.
import { h } from './dom.js';
import { createTitleBar } from './titlebar.js';

export function createApp(root, { windowOps }) {
  const state = { settingsOpen: false };

  // Filled by the settings dialog; shown while `open`, a layer that takes no room in the column.
  const settingsLayer = h('div', { className: 'settings-layer', 'data-region': 'settings' });
  const settingsListeners = new Set();
  // While the dialog is open everything behind it is inert; on closing, focus goes back to what
  // opened it (the gear).
  let behind = [];
  let openedFrom = null;
  const setSettingsOpen = (open) => {
    if (state.settingsOpen === open) return;
    state.settingsOpen = open;
    if (open) openedFrom = globalThis.document?.activeElement ?? null;
    for (const element of behind) element.toggleAttribute('inert', open);
    settingsLayer.toggleAttribute('data-open', open);
    for (const listener of settingsListeners) listener(open);
    if (!open && openedFrom?.isConnected) openedFrom.focus?.();
  };

  const titleBar = createTitleBar({ onSettingsClick: () => setSettingsOpen(true), windowOps });
  const regions = {
    updateBanner: h('div', { className: 'update-banner', 'data-region': 'update-banner' }),
    links: h('section', { className: 'grid-links', 'data-region': 'links' }),
    news: h('section', { className: 'grid-news', 'data-region': 'news' }),
    download: h('section', { className: 'grid-download', 'data-region': 'download' }),
    settings: settingsLayer,
  };
  const grid = h('main', { className: 'main-grid' }, regions.links, regions.news, regions.download);

  behind = [regions.updateBanner, titleBar, grid];
  root.className = 'app-root';
  root.append(
    h('h1', { className: 'visually-hidden' }, 'Velmora Launcher'),
    h('div', { className: 'app-overlay' }),
    regions.updateBanner,
    titleBar,
    grid,
    settingsLayer,
  );
  return {
    state,
    regions,
    openSettings: () => setSettingsOpen(true),
    closeSettings: () => setSettingsOpen(false),
    // Calls `listener(open)` whenever the settings dialog opens or closes.
    onSettingsOpenChange: (listener) => {
      settingsListeners.add(listener);
      return () => settingsListeners.delete(listener);
    },
  };
}
