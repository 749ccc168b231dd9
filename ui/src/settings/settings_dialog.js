// The settings dialog's looks: two preference switches and the repair section in a modal panel.
// Clicking beside the panel, pressing Escape or the small cross closes it.
import { h, iconButton } from '../dom.js';
import { crossIcon, wrenchIcon } from '../icons.js';
import { createSettingsLogic } from './dialog_logic.js';

const SWITCHES = [
  { key: 'autoPlay', label: 'Auto-play', hint: 'Automatically launch the game when files are up to date' },
  { key: 'closeOnLaunch', label: 'Close on launch', hint: 'Close the launcher after starting the game' },
];

function switchRow({ key, label, hint }, onChange) {
  const input = h('input', { type: 'checkbox', role: 'switch', className: 'switch-input', 'data-key': key });
  input.addEventListener('change', () => onChange(key, input.checked));
  const row = h('label', { className: 'settings-switch' },
    h('span', { className: 'switch' }, input, h('span', { className: 'switch-track' }), h('span', { className: 'switch-thumb' })),
    h('span', { className: 'settings-switch-text' },
      h('span', { className: 'text-body' }, label),
      h('span', { className: 'text-caption settings-secondary' }, hint)));
  return { row, input };
}

// The speed limit: a switch, and the MB/s it holds to while on. Switching it on takes the value
// in the field (5 MB/s at first); a value typed while on is stored once the field is left.
export const DEFAULT_LIMIT_MB = 5;

function speedLimitRow(onChange) {
  const input = h('input', { type: 'checkbox', role: 'switch', className: 'switch-input', 'data-key': 'downloadSpeedLimit',
    'aria-describedby': 'speed-limit-hint' });
  const amount = h('input', { type: 'number', className: 'settings-limit-input', min: '0.1', step: '0.1',
    'aria-label': 'Download speed limit in MB/s' });
  amount.value = String(DEFAULT_LIMIT_MB);
  const typed = () => {
    const value = Number(amount.value);
    return Number.isFinite(value) && value > 0 ? value : DEFAULT_LIMIT_MB;
  };
  input.addEventListener('change', () => onChange(input.checked ? typed() : 0));
  amount.addEventListener('change', () => {
    if (input.checked) onChange(typed());
  });
  const row = h('div', { className: 'settings-switch settings-limit' },
    h('label', { className: 'settings-limit-label' },
      h('span', { className: 'switch' }, input, h('span', { className: 'switch-track' }), h('span', { className: 'switch-thumb' })),
      h('span', { className: 'settings-switch-text' },
        h('span', { className: 'text-body' }, 'Limit download speed'),
        h('span', { className: 'text-caption settings-secondary', id: 'speed-limit-hint' },
          'Takes effect from the next file'))),
    h('span', { className: 'settings-limit-amount' }, amount, h('span', { className: 'text-caption', 'aria-hidden': 'true' }, 'MB/s')));
  const render = (value) => {
    const on = Number(value) > 0;
    input.checked = on;
    amount.disabled = !on;
    if (on) amount.value = String(value);
  };
  return { row, input, amount, render };
}

// `layer` is the page root's modal layer; `onClose` asks the root to close it. Returns
// setOpen(open), which the root calls whenever the dialog is opened or closed.
export function createSettingsDialog(layer, {
  onClose,
  logic = createSettingsLogic({ onClose }),
  keyTarget = globalThis.document,
}) {
  const switches = SWITCHES.map((row) => switchRow(row, (key, value) => logic.change(key, value)));
  const limit = speedLimitRow((value) => logic.change('downloadSpeedLimit', value));
  const repair = iconButton('button-outlined settings-repair-button', wrenchIcon(), 'Repair', () => logic.repair());
  const close = h('button', { type: 'button', className: 'icon-button settings-close', 'aria-label': 'Close settings',
    title: 'Close', onClick: () => onClose() }, crossIcon());

  const panel = h('div', { className: 'dialog-panel settings-dialog', role: 'dialog', 'aria-modal': 'true',
    tabindex: '-1', 'aria-labelledby': 'settings-title' },
    h('div', { className: 'settings-title' },
      h('h2', { className: 'text-heading settings-heading', id: 'settings-title' }, 'Settings'), close),
    h('div', { className: 'settings-body' },
      ...switches.map((s) => s.row),
      limit.row,
      h('hr', { className: 'settings-divider' }),
      h('div', { className: 'settings-repair' },
        h('div', { className: 'text-body settings-repair-title' }, 'Repair game files'),
        h('div', { className: 'text-caption settings-secondary settings-repair-hint' },
          'Delete all game files and re-download from scratch'),
        repair)));
  const backdrop = h('div', { className: 'settings-backdrop' }, panel);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) onClose();
  });

  let isOpen = false;
  // Tab and Shift+Tab go round the dialog's own controls; the page behind is inert meanwhile.
  const focusable = () => [close, ...switches.map((s) => s.input), limit.input, limit.amount, repair]
    .filter((el) => !el.disabled);
  keyTarget?.addEventListener?.('keydown', (event) => {
    if (!isOpen) return;
    if (event.key === 'Escape') {
      onClose();
      return;
    }
    if (event.key !== 'Tab') return;
    const controls = focusable();
    if (controls.length === 0) return;
    const active = globalThis.document.activeElement;
    const at = controls.indexOf(active);
    let next = null;
    if (event.shiftKey && at <= 0) next = controls.at(-1);
    else if (!event.shiftKey && (at === -1 || at === controls.length - 1)) next = controls[0];
    if (next !== null) {
      event.preventDefault();
      next.focus();
    }
  });

  const render = (values) => {
    for (const { input } of switches) input.checked = Boolean(values[input.getAttribute('data-key')]);
    limit.render(values.downloadSpeedLimit);
  };
  render(logic.values());
  logic.subscribe(render);
  layer.appendChild(backdrop);

  return {
    element: panel,
    switches: Object.fromEntries(switches.map(({ input }) => [input.getAttribute('data-key'), input])),
    speedLimit: { toggle: limit.input, amount: limit.amount },
    buttons: { repair, close },
    backdrop,
    setOpen(open) {
      const opening = open && !isOpen;
      isOpen = open;
      if (!opening) return;
      // The first control, with its ring: the panel itself shows none.
      (focusable()[0] ?? panel).focus?.();
      logic.opened();
    },
  };
}
