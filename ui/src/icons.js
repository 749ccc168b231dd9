// The frame's pictograms, drawn on a 24 x 24 grid in the current text colour.
import { svg } from './dom.js';

function gearPath() {
  // Eight teeth around a ring, with the hub cut out (even-odd fill).
  const teeth = 8;
  const points = [];
  for (let i = 0; i < teeth * 4; i += 1) {
    const angle = (i / (teeth * 4)) * Math.PI * 2 - Math.PI / 2;
    const radius = i % 4 === 0 || i % 4 === 1 ? 10.5 : 8;
    points.push(`${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`);
  }
  const hub = 'M15.5 12a3.5 3.5 0 1 0-7 0 3.5 3.5 0 1 0 7 0z';
  return `M${points.join('L')}Z ${hub}`;
}

const GEAR = gearPath();

function icon(...children) {
  return svg('svg', { viewBox: '0 0 24 24', width: '20', height: '20', 'aria-hidden': 'true', focusable: 'false' },
    ...children);
}

export const gearIcon = () => icon(svg('path', { d: GEAR, fill: 'currentColor', 'fill-rule': 'evenodd' }));

export const crossIcon = () =>
  icon(svg('path', { d: 'M6 6L18 18M18 6L6 18', stroke: 'currentColor', 'stroke-width': '2.2',
    'stroke-linecap': 'round', fill: 'none' }));
