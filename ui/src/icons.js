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

// Outline pictograms of the links panel.
const outline = (...paths) =>
  icon(...paths.map((d) => svg('path', { d, fill: 'none', stroke: 'currentColor', 'stroke-width': '1.8',
    'stroke-linecap': 'round', 'stroke-linejoin': 'round' })));

export const globeIcon = () =>
  outline('M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0z', 'M12 3c-2.6 2.5-3.9 5.5-3.9 9s1.3 6.5 3.9 9',
    'M12 3c2.6 2.5 3.9 5.5 3.9 9s-1.3 6.5-3.9 9', 'M3.5 9h17M3.5 15h17');

export const bookIcon = () =>
  outline('M12 6.5C9.5 4.8 6.3 4.4 3 5.3v13c3.3-.9 6.5-.5 9 1.2 2.5-1.7 5.7-2.1 9-1.2v-13c-3.3-.9-6.5-.5-9 1.2z',
    'M12 6.5v13');

export const personAddIcon = () =>
  outline('M12.5 8a3.5 3.5 0 1 1-7 0 3.5 3.5 0 0 1 7 0z', 'M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6',
    'M19 7.5v6M16 10.5h6');

export const chatBubblesIcon = () =>
  outline('M4.5 3.5h9a2 2 0 0 1 2 2V11a2 2 0 0 1-2 2H8.5l-3.5 3v-3h-.5a2 2 0 0 1-2-2V5.5a2 2 0 0 1 2-2z',
    'M15.5 8.5h4a2 2 0 0 1 2 2V16a2 2 0 0 1-2 2H19v3l-3.5-3h-4a2 2 0 0 1-2-2v-1');

const stroked = (d, width = '2') =>
  svg('path', { d, stroke: 'currentColor', 'stroke-width': width, 'stroke-linecap': 'round',
    'stroke-linejoin': 'round', fill: 'none' });

// A downward arrow into a tray: an update waits.
export const trayIcon = () =>
  icon(stroked('M12 3.5v10M7.5 9l4.5 4.5L16.5 9'), stroked('M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4'));

export const warningIcon = () =>
  icon(svg('path', { d: 'M12 2.5L1.5 21h21zM11 9.5h2v5.5h-2zM11 16.5h2v2h-2z', fill: 'currentColor',
    'fill-rule': 'evenodd' }));

// A circular arrow: try again.
export const retryIcon = () => icon(stroked('M19.5 12a7.5 7.5 0 1 1-2.2-5.3'), stroked('M18.5 3.2v4.5H14'));

export const playIcon = () => icon(svg('path', { d: 'M8 5v14l11-7z', fill: 'currentColor',
  'stroke-linejoin': 'round' }));

export const pauseIcon = () => icon(svg('path', { d: 'M7 5h3.5v14H7zM13.5 5H17v14h-3.5z', fill: 'currentColor' }));

export const wrenchIcon = () =>
  icon(svg('path', { d: 'M20.7 7.2l-3.3 3.3-2.8-.7-.7-2.8 3.3-3.3a5.5 5.5 0 0 0-7 6.9l-6.6 6.6a1.9 1.9 0 0 0 '
    + '2.7 2.7l6.6-6.6a5.5 5.5 0 0 0 6.8-6.1z', fill: 'currentColor' }));
