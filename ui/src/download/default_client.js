// Which client variant Play starts: the one matching the graphics engine the game was last set
// to, else a DirectX build, else the first listed.

const GRAPHICS_ENGINE_HINTS = { 1: 'directx', 2: 'opengl' };

const firstContaining = (labels, needle) => labels.find((label) => label.toLowerCase().includes(needle));

// Resolves with the chosen label ("" when the table is empty). Rejects when the client table
// cannot be read, in which case nothing is chosen.
export async function pickDefaultClient(invoke) {
  const clients = await invoke('get_config', { key: 'CLIENTS' });
  const labels = clients && typeof clients === 'object' && !Array.isArray(clients) ? Object.keys(clients) : [];
  if (labels.length === 0) return '';

  let engine = null;
  try {
    engine = await invoke('get_graphics_engine');
  } catch {
    // The game's own settings are only a hint; without them the fallback below decides.
  }
  const hint = GRAPHICS_ENGINE_HINTS[engine];
  const matching = hint === undefined ? undefined : firstContaining(labels, hint);
  return matching ?? firstContaining(labels, 'directx') ?? labels[0];
}
