// Entry of the page script.
import baseCss from './theme.css';
import frameCss from './frame.css';
import linksCss from './links.css';
import newsCss from './news.css';
import downloadCss from './download/download.css';
import settingsCss from './settings/settings.css';
import updateCss from './update/update.css';
import { createApp } from './app.js';
import { appWindow, invoke, openStore, openUrl } from './native.js';
import { applySpeedLimit } from './settings/preferences.js';
import { installZoomKeys } from './zoom.js';
import { createLinksPanel } from './links_panel.js';
import { createNewsPanel } from './news_panel.js';
import { createDownloadController } from './download/controller.js';
import { createDownloadPanel } from './download/panel_view.js';
import { createSettingsDialog } from './settings/settings_dialog.js';
import { createUpdateController } from './update/controller.js';
import { createUpdateBanner } from './update/banner_view.js';

const style = document.createElement('style');
style.textContent = [baseCss, frameCss, linksCss, newsCss, downloadCss, settingsCss, updateCss].join('\n');
document.head.appendChild(style);

const app = createApp(document.getElementById('root'), { windowOps: appWindow });
installZoomKeys(document, document.documentElement);
createLinksPanel(app.regions.links, { invoke, openUrl });
createNewsPanel(app.regions.news, {
  invoke,
  fetch: (url) => fetch(url),
  openUrl,
  log: (...line) => console.error(...line),
});

const settings = createSettingsDialog(app.regions.settings, { onClose: app.closeSettings });
app.onSettingsOpenChange((open) => settings.setOpen(open));

// The stored limit goes to the native side before the synchronisation's first transfer, which
// only begins after the manifest and the scan.
applySpeedLimit(invoke, openStore).catch((error) => console.error('Failed to set the speed limit:', error));
const download = createDownloadController();
createDownloadPanel(app.regions.download, download);
download.show();

// The self-update check runs beside the synchronisation; neither waits for the other.
const update = createUpdateController({ log: { error: (...line) => console.error(...line) } });
createUpdateBanner(app.regions.updateBanner, update);
update.show();
