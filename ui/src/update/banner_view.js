// The thin amber banner above the title bar: empty (and so hidden) while checking or idle,
// otherwise a message and, for some states, a control on the right.
import { h } from '../dom.js';

function message(record) {
  switch (record.state) {
    case 'available':
      return ['Launcher update ', h('b', { className: 'update-version' }, `v${record.version}`), ' available'];
    case 'downloading':
      return [`Downloading update... ${record.progress}%`];
    case 'ready':
      return ['Update ready!'];
    case 'error':
      return ['Update check failed'];
    default:
      return null;
  }
}

function progressBar(percent) {
  const fill = h('div', { className: 'progress-linear-bar' });
  fill.style.width = `${percent}%`;
  return h('div', {
    className: 'progress-linear update-progress',
    role: 'progressbar',
    'aria-valuemin': 0,
    'aria-valuemax': 100,
    'aria-valuenow': percent,
  }, fill);
}

const button = (label, onClick, props = {}) => h('button', {
  type: 'button', className: 'button-primary update-button', onClick, ...props,
}, label);

function control(record, controller) {
  switch (record.state) {
    case 'available':
      return button('Download', () => controller.download());
    case 'downloading':
      return progressBar(record.progress);
    case 'ready':
      return button('Restart now', () => controller.restart(), record.installing
        ? { disabled: true, title: 'The update is being installed' }
        : {});
    default:
      return null;
  }
}

export function createUpdateBanner(container, controller) {
  function render(record) {
    const text = message(record);
    container.dataset.state = record.state;
    if (!text) {
      container.replaceChildren();
      return;
    }
    const messageClass = `update-message text-body${record.state === 'error' ? ' update-error' : ''}`;
    const right = control(record, controller);
    container.replaceChildren(h('span', { className: messageClass }, ...text), ...(right ? [right] : []));
  }
  render(controller.view());
  return controller.subscribe(render);
}
