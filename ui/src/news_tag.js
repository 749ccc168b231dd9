// The coloured tag of a news entry: its colour by the entry's type, matched case-sensitively.

export const TAG_COLORS = new Map([
  ['update', '#00aeff'],
  ['event', '#f2af4e'],
  ['hotfix', '#ff4444'],
  ['news', '#4caf50'],
]);

export const FALLBACK_TAG_COLOR = '#a0a0a0';

// A Map, not an object, so that types such as "constructor" fall back too.
export const tagColor = (type) => TAG_COLORS.get(type) ?? FALLBACK_TAG_COLOR;

// The chip's background: the tag colour with alpha 0x22.
export const tagBackground = (color) => `${color}22`;

export const tagText = (type) => (typeof type === 'string' ? type.toUpperCase() : '');
