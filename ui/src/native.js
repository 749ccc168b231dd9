// The page's only door to the native side. Calls go out as JSON text, posted to the page's own
// window as {velmora: "call", id, text}; the native side's relay (which no frame can reach)
// answers {velmora: "reply", id, text} with {"ok": value} or {"error": text}. Events arrive in
// batches through window.__velmoraReceive, in the order the native side emitted them.

let transport = null;
let windowChannel = null;

function windowTransport() {
  if (windowChannel) return windowChannel;
  const pending = new Map();
  let last = 0;
  globalThis.addEventListener('message', (event) => {
    const reply = event.data;
    if (event.source !== globalThis.window || reply?.velmora !== 'reply' || !pending.has(reply.id)) return;
    pending.get(reply.id)(reply.text);
    pending.delete(reply.id);
  });
  windowChannel = (text) => new Promise((resolve) => {
    last += 1;
    pending.set(last, resolve);
    globalThis.postMessage({ velmora: 'call', id: last, text }, '*');
  });
  return windowChannel;
}

// Replaces the transport: a function from request text to a promise of reply text (tests).
export function useTransport(send) {
  transport = send;
}

// Calls a native command or service operation. Resolves with its value; rejects with the
// native error text.
export async function invoke(cmd, args = {}) {
  const send = transport ?? windowTransport();
  const reply = JSON.parse(await send(JSON.stringify({ cmd, args })));
  if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
  return reply.ok;
}

// The text of a refusal: native errors arrive as strings; anything else thrown on the way
// (a broken bridge) is shown by its message.
export const errorText = (error) => (typeof error === 'string' ? error : String(error?.message ?? error));

const listeners = new Map();

// Calls `handler({ event, payload })` for every event of that name until the returned
// function is called.
export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}

// Hands one batch (JSON text of [{event, payload}, ...]) to the listeners, in order.
export function receive(batchText) {
  const batch = JSON.parse(batchText);
  for (const { event, payload } of batch) {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(`Event handler for ${event} failed:`, error);
      }
    }
  }
  return batch.length;
}

if (!Object.prototype.hasOwnProperty.call(globalThis, '__velmoraReceive')) {
  Object.defineProperty(globalThis, '__velmoraReceive', { value: receive });
}

// The page's own window.
export const appWindow = {
  startDragging: () => invoke('window.start_dragging'),
  close: () => invoke('window.close'),
};

// Opens an address with the desktop's default handler.
export const openUrl = (url) => invoke('opener.open_url', { url });

// A key-value store file in the launcher's data folder; opening a path twice shares one store.
export async function openStore(path, options = { autoSave: true }) {
  await invoke('store.load', { path, options });
  return {
    get: async (key) => (await invoke('store.get', { path, key })) ?? undefined,
    set: (key, value) => invoke('store.set', { path, key, value }),
  };
}
