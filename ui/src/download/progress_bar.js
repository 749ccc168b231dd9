// The framed amber progress bar: a riveted frame around a sunken track, the fill with its
// shimmer and gloss, the percentage over it, and an optional caption row below.
import { h } from '../dom.js';

const RIVET_CORNERS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'];

// The fill's glow: none when empty, brighter when full.
const fillLevel = (value) => {
  if (value <= 0) return 'empty';
  return value >= 100 ? 'full' : 'active';
};

export function createProgressBar() {
  const percent = globalThis.document.createTextNode('0.0%');
  const caption = globalThis.document.createTextNode('');
  const amount = globalThis.document.createTextNode('');
  const shimmer = h('div', { className: 'progress-shimmer' });
  const fill = h('div', { className: 'progress-fill' }, shimmer, h('div', { className: 'progress-gloss' }));
  // The digits sit on a dark chip: over the amber fill white text alone is too faint to read.
  const text = h('span', { className: 'progress-text', 'aria-hidden': 'true' }, h('span', { className: 'progress-value' }, percent));
  const track = h('div', { className: 'progress-track', role: 'progressbar', 'aria-label': 'Download progress',
    'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' }, fill, text);
  const frame = h('div', { className: 'progress-frame' },
    ...RIVET_CORNERS.map((corner) => h('span', { className: `progress-rivet progress-rivet-${corner}` })),
    track);
  // The amount on the left, the rate where it always was, on the right.
  const amountText = h('span', { className: 'progress-amount' }, amount);
  const rateText = h('span', { className: 'progress-rate' }, caption);
  const captionRow = h('div', { className: 'progress-caption' }, amountText, rateText);
  const element = h('div', { className: 'progress' }, frame, captionRow);

  // `bar`: { value (clamped), text, active, caption and amount (texts or null) }.
  function update(bar) {
    fill.style.width = `${bar.value}%`;
    fill.dataset.level = fillLevel(bar.value);
    shimmer.hidden = !bar.active;
    text.dataset.active = String(bar.active);
    percent.textContent = bar.text;
    track.setAttribute('aria-valuenow', String(Math.round(bar.value * 10) / 10));
    track.setAttribute('aria-valuetext', bar.amount ? `${bar.text}, ${bar.amount}` : bar.text);
    captionRow.hidden = bar.caption === null;
    caption.textContent = bar.caption ?? '';
    amountText.hidden = (bar.amount ?? null) === null;
    amount.textContent = bar.amount ?? '';
  }

  return { element, update, parts: { track, fill, shimmer, text, captionRow, amountText, rateText } };
}
