// The title bar that stands in for the missing window decorations: logo, settings, close, and
// dragging the window from any press that does not land on a button.
import { h } from './dom.js';
import { crossIcon, gearIcon } from './icons.js';

export const LOGO_URL = '/assets/logo-BcA6lQw0.svg';

// Whether `target` is a button or lies inside one, below `bar`.
export function isOnButton(target, bar) {
  for (let node = target; node && node !== bar; node = node.parentNode) {
    if (String(node.tagName).toUpperCase() === 'BUTTON') return true;
  }
  return false;
}

function iconButton(label, className, picture, onClick) {
  return h('button', { type: 'button', className: `icon-button ${className}`, 'aria-label': label, title: label, onClick },
    picture);
}

// `windowOps` offers startDragging() and close(), both returning promises.
export function createTitleBar({ onSettingsClick, windowOps }) {
  const logo = h('img', { className: 'titlebar-logo', src: LOGO_URL, alt: 'Velmora', draggable: 'false' });
  const settings = iconButton('Settings', 'titlebar-settings', gearIcon(), () => onSettingsClick());
  const close = iconButton('Close', 'titlebar-close', crossIcon(), () => {
    windowOps.close().catch((error) => console.error('Failed to close the window:', error));
  });
  const bar = h('header', { className: 'titlebar' }, logo, h('div', { className: 'titlebar-buttons' }, settings, close));

  let dragging = false;
  const setDragging = (value) => {
    dragging = value;
    bar.style.cursor = dragging ? 'grabbing' : 'default';
    bar.dataset.dragging = String(dragging);
  };
  setDragging(false);

  bar.addEventListener('mousedown', async (event) => {
    if (isOnButton(event.target, bar)) return; // the button handles its own click
    setDragging(true);
    try {
      await windowOps.startDragging();
    } catch (error) {
      console.error('Failed to start dragging the window:', error);
    } finally {
      setDragging(false);
    }
  });
  return bar;
}
