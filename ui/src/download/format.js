// Texts of the download panel: transfer rates and the bar's percentage.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// 1536 -> "1.5 KB". One decimal, a trailing ".0" dropped. Values beyond the units list stay in
// terabytes and fractions of a byte stay in bytes; rates that size never occur in practice.
export function formatBytes(value) {
  if (typeof value !== 'number' || !(value > 0) || !Number.isFinite(value)) return '0 B';
  const unit = Math.min(Math.max(Math.floor(Math.log(value) / Math.log(1024)), 0), UNITS.length - 1);
  return `${parseFloat((value / 1024 ** unit).toFixed(1))} ${UNITS[unit]}`;
}

// The bar never shows less than empty or more than full, whatever the events said.
export function clampPercent(value) {
  const number = Number(value);
  if (Number.isNaN(number)) return 0;
  return Math.min(Math.max(number, 0), 100);
}

// 37.5 -> "37.5%", 0 -> "0.0%", 100 -> "100.0%".
export function percentText(value) {
  return `${clampPercent(value).toFixed(1)}%`;
}
