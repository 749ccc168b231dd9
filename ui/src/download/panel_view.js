// The download panel's looks: the bar, the banner for the current state and the button row,
// redrawn from the controller's view each time it changes.
import { h, iconButton } from '../dom.js';
import { pauseIcon, playIcon, retryIcon, trayIcon, warningIcon } from '../icons.js';
import { createProgressBar } from './progress_bar.js';

export const BANNERS = {
  'update-downloaded': {
    icon: trayIcon,
    text: 'A new update has been downloaded. Close the game to finish the update.',
  },
  'game-running': {
    icon: warningIcon,
    text: 'The game is still running! You must close it before the update can be applied.',
  },
  applying: { icon: trayIcon, text: 'Applying update...' },
};

// Builds the panel into `container` and keeps it in step with `controller`.
export function createDownloadPanel(container, controller) {
  const bar = createProgressBar();
  // In the gap under the bar, taking no room of its own (there is no caption outside a download):
  // ellipsised, the whole text on hover.
  const errorText = globalThis.document.createTextNode('');
  // Focusable, so a keyboard reaches the whole text, which unfolds while focused.
  const error = h('div', { className: 'download-error', role: 'alert', tabindex: '0' }, errorText);
  // What a screen reader is told as the panel moves on: the state, not every percent.
  const announcement = h('div', { className: 'visually-hidden', role: 'status', 'aria-live': 'polite' });
  bar.element.appendChild(error);
  const banners = Object.fromEntries(Object.entries(BANNERS).map(([kind, { icon, text }]) => [kind,
    h('div', { className: `download-banner download-banner-${kind}`, role: 'status' },
      h('span', { className: 'download-banner-icon' }, icon()),
      h('span', { className: 'download-banner-text' }, text))]));
  const retry = iconButton('button-outlined download-retry', retryIcon(), 'Retry', () => controller.startDownload());
  const pause = iconButton('button-outlined download-side download-pause', pauseIcon(), 'Pause', () => controller.pause());
  const resume = iconButton('button-outlined download-side download-resume', playIcon(), 'Resume', () => controller.resume());
  const apply = iconButton('button-primary download-main download-apply', trayIcon(), 'Apply Update',
    () => controller.applyUpdate());
  const play = iconButton('button-primary download-main download-play', playIcon(), 'Play', () => controller.play());
  const panel = h('div', { className: 'download-panel' },
    announcement, bar.element, ...Object.values(banners), h('div', { className: 'download-buttons' }, retry, pause, resume, play, apply));

  function render(view) {
    panel.dataset.state = view.state;
    if (announcement.textContent !== view.announcement) announcement.textContent = view.announcement;
    bar.update(view.bar);
    error.hidden = view.error === null;
    errorText.textContent = view.error ?? '';
    if (view.error === null) error.removeAttribute('title');
    else error.setAttribute('title', view.error);
    for (const [kind, element] of Object.entries(banners)) element.hidden = kind !== view.banner;
    retry.hidden = !view.retry;
    pause.hidden = view.pause !== 'pause';
    resume.hidden = view.pause !== 'resume';
    apply.hidden = view.action !== 'apply';
    play.hidden = view.action !== 'play';
    play.disabled = !view.playEnabled;
    play.dataset.ready = String(view.playEnabled);
  }

  render(controller.view());
  controller.subscribe(render);
  container.appendChild(panel);
  return { element: panel, bar, error, announcement, banners, buttons: { retry, pause, resume, play, apply } };
}
