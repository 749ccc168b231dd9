// Ctrl+plus and Ctrl+minus zoom the page in steps up to 200 %, Ctrl+0 goes back to 100 %: the
// window cannot be resized, so this is how a player who needs larger text gets it.
export const ZOOM_STEPS = Object.freeze([1, 1.1, 1.25, 1.5, 1.75, 2]);

// The zoom after `key` (with Ctrl held) at `current`; null when the key is not a zoom key.
export function nextZoom(current, key) {
  const at = ZOOM_STEPS.findIndex((step) => step >= current - 1e-9);
  const index = at === -1 ? ZOOM_STEPS.length - 1 : at;
  if (key === '+' || key === '=') return ZOOM_STEPS[Math.min(index + 1, ZOOM_STEPS.length - 1)];
  if (key === '-') return ZOOM_STEPS[Math.max(index - 1, 0)];
  if (key === '0') return 1;
  return null;
}

export function installZoomKeys(keyTarget, element) {
  let zoom = 1;
  keyTarget.addEventListener('keydown', (event) => {
    if (!event.ctrlKey) return;
    const next = nextZoom(zoom, event.key);
    if (next === null) return;
    event.preventDefault();
    zoom = next;
    element.style.zoom = zoom === 1 ? '' : String(zoom);
    element.toggleAttribute('data-zoomed', zoom !== 1);
  });
}
