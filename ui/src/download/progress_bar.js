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
  const text = h('span', { className: 'progress-text' }, percent);
  const track = h('div', { className: 'progress-track' }, fill, text);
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
    captionRow.hidden = bar.caption === null;
    caption.textContent = bar.caption ?? '';
    amountText.hidden = (bar.amount ?? null) === null;
    amount.textContent = bar.amount ?? '';
  }

  return { element, update, parts: { fill, shimmer, text, captionRow, amountText, rateText } };
}
