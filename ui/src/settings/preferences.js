// The two user preferences in "settings.json", shared by the settings dialog and the download
// panel. The store is opened on every use: opening an open store returns the same one, so every
// reader sees the latest change at once, and everything opened is saved again at exit.

export const SETTINGS_FILE = 'settings.json';

// What an absent key means.
// "downloadSpeedLimit" is in MB/s (of 1024 * 1024 bytes, as the panel counts); 0 is no limit.
export const PREFERENCE_DEFAULTS = Object.freeze({ autoPlay: false, closeOnLaunch: true, downloadSpeedLimit: 0 });

export const openPreferences = (openStore) => openStore(SETTINGS_FILE, { autoSave: true });

// The stored value as found (a hand-edited file may hold anything), or the default when absent.
export async function readPreference(openStore, key) {
  const store = await openPreferences(openStore);
  const value = await store.get(key);
  return value === undefined ? PREFERENCE_DEFAULTS[key] : value;
}

export async function writePreference(openStore, key, value) {
  const store = await openPreferences(openStore);
  await store.set(key, value);
}

// The stored limit as the native side takes it: whole bytes per second, 0 for none (also for a
// value that is not a positive number).
export function speedLimitBytes(megabytesPerSecond) {
  const value = Number(megabytesPerSecond);
  return Number.isFinite(value) && value > 0 ? Math.max(1, Math.round(value * 1024 * 1024)) : 0;
}

export async function applySpeedLimit(invoke, openStore, value) {
  const limit = value ?? (await readPreference(openStore, 'downloadSpeedLimit'));
  await invoke('set_download_speed_limit', { bytesPerSecond: speedLimitBytes(limit) });
}
