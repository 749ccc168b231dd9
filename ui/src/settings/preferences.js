// The two user preferences in "settings.json", shared by the settings dialog and the download
// panel. The store is opened on every use: opening an open store returns the same one, so every
// reader sees the latest change at once, and everything opened is saved again at exit.

export const SETTINGS_FILE = 'settings.json';

// What an absent key means.
export const PREFERENCE_DEFAULTS = Object.freeze({ autoPlay: false, closeOnLaunch: true });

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
