// Entry of the page script.
import baseCss from './theme.css';
import frameCss from './frame.css';
import downloadCss from './download/download.css';
import settingsCss from './settings/settings.css';
import { createApp } from './app.js';
import { appWindow } from './native.js';
import { createDownloadController } from './download/controller.js';
import { createDownloadPanel } from './download/panel_view.js';
import { createSettingsDialog } from './settings/settings_dialog.js';

const style = document.createElement('style');
style.textContent = `${baseCss}\n${frameCss}\n${downloadCss}\n${settingsCss}`;
document.head.appendChild(style);

const app = createApp(document.getElementById('root'), { windowOps: appWindow });

const settings = createSettingsDialog(app.regions.settings, { onClose: app.closeSettings });
app.onSettingsOpenChange((open) => settings.setOpen(open));

const download = createDownloadController();
createDownloadPanel(app.regions.download, download);
download.show();
