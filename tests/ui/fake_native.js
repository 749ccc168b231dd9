// A native side for page tests, behind the real bridge module: commands answer from a table of
// handlers, the settings store keeps its keys in memory, and events arrive as the shell
// delivers them. Plus a clock whose timers run only when the test moves it on.
import { receive, useTransport } from '../../ui/src/native.js';

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
  return { promise, resolve, reject };
}

// Lets every answer and callback that is already on its way arrive.
export const settle = () => new Promise((resolve) => { setImmediate(resolve); });

// `handlers`: command name to a value, or to a function of the arguments that returns a value
// or a promise, or throws the error text.
export function installFakeNative(handlers = {}) {
  const calls = [];
  const stores = new Map();
  const storeOf = (path) => {
    if (!stores.has(path)) throw `Store not loaded: ${path}`;
    return stores.get(path);
  };
  const builtins = {
    'store.load': ({ path }) => {
      if (!stores.has(path)) stores.set(path, new Map());
      return path;
    },
    'store.get': ({ path, key }) => (storeOf(path).has(key) ? storeOf(path).get(key) : null),
    'store.set': ({ path, key, value }) => { storeOf(path).set(key, value); },
    'window.close': null,
    start_download: null,
    start_game: null,
    get_config: ({ key }) => {
      if (key !== 'CLIENTS') throw `Config key '${key}' not set for platform 'linux'`;
      return { OpenGL: 'velm' };
    },
    get_graphics_engine: 0,
    pause_download: null,
    resume_download: null,
    set_download_speed_limit: null,
  };

  useTransport(async (text) => {
    const { cmd, args } = JSON.parse(text);
    calls.push({ cmd, args });
    const handler = Object.hasOwn(handlers, cmd) ? handlers[cmd] : builtins[cmd];
    if (handler === undefined) return JSON.stringify({ error: `Unknown command: ${cmd}` });
    try {
      const value = typeof handler === 'function' ? await handler(args) : handler;
      return JSON.stringify({ ok: value ?? null });
    } catch (error) {
      return JSON.stringify({ error: String(error) });
    }
  });

  return {
    calls,
    sent: (cmd) => calls.filter((c) => c.cmd === cmd),
    // The settings file's keys as the store holds them in memory.
    settings: () => Object.fromEntries(stores.get('settings.json') ?? []),
    writeSettings(values) {
      stores.set('settings.json', new Map(Object.entries(values)));
    },
    emit(event, payload) {
      receive(JSON.stringify([{ event, payload }]));
    },
    uninstall: () => useTransport(null),
  };
}

export function fakeClock() {
  let now = 0;
  const timers = [];
  return {
    setTimer(fn, ms) {
      timers.push({ at: now + ms, ms, fn });
    },
    delays: () => timers.map((t) => t.ms),
    advance(ms) {
      now += ms;
      for (const timer of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(timer), 1);
        timer.fn();
      }
    },
  };
}

// A diagnostic log that keeps its lines.
export function recordingLog() {
  const lines = [];
  const line = (level) => (...parts) => lines.push(`${level} ${parts.map(String).join(' ')}`);
  return { lines, error: line('error'), warn: line('warn') };
}
