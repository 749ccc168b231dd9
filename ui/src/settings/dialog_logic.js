// The settings dialog's behaviour: the switches follow the store each time the dialog opens, a
// change is written at once, and Repair closes the dialog before it asks for the repair.
import { invoke as nativeInvoke, openStore as nativeOpenStore } from '../native.js';
import { PREFERENCE_DEFAULTS, applySpeedLimit, readPreference, writePreference } from './preferences.js';

const KEYS = Object.keys(PREFERENCE_DEFAULTS);

export function createSettingsLogic({
  onClose,
  invoke = nativeInvoke,
  openStore = nativeOpenStore,
  log = console,
} = {}) {
  const values = { ...PREFERENCE_DEFAULTS };
  const subscribers = new Set();
  // Keys switched since the last opening began: a slower read must not undo the click.
  let changedSinceOpening = new Set();

  const notify = () => {
    for (const subscriber of subscribers) subscriber({ ...values });
  };

  async function opened() {
    const changed = new Set();
    changedSinceOpening = changed;
    try {
      const read = await Promise.all(KEYS.map((key) => readPreference(openStore, key)));
      KEYS.forEach((key, i) => {
        if (!changed.has(key)) values[key] = read[i];
      });
      notify();
    } catch (error) {
      log.error('Failed to read settings:', error);
    }
  }

  async function change(key, value) {
    values[key] = value;
    changedSinceOpening.add(key);
    notify();
    try {
      await writePreference(openStore, key, value);
    } catch (error) {
      log.error('Failed to save settings:', error);
    }
    if (key !== 'downloadSpeedLimit') return;
    try {
      await applySpeedLimit(invoke, openStore, value);
    } catch (error) {
      log.error('Failed to set the speed limit:', error);
    }
  }

  async function repair() {
    onClose();
    try {
      await invoke('repair_client');
    } catch (error) {
      log.error('Repair failed:', error);
    }
  }

  return {
    opened,
    change,
    repair,
    values: () => ({ ...values }),
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
  };
}
