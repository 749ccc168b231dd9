// Just enough of a DOM for the page modules: elements with attributes, children, styles and
// listeners, and events that bubble from their target up to the root.

class FakeElement {
  constructor(tagName, namespaceURI) {
    this.tagName = namespaceURI ? tagName : tagName.toUpperCase();
    this.namespaceURI = namespaceURI ?? 'http://www.w3.org/1999/xhtml';
    this.parentNode = null;
    this.children = [];
    this.attributes = new Map();
    this.listeners = new Map();
    this.style = {};
    this.dataset = {};
    this.className = '';
  }

  appendChild(child) {
    child.parentNode = this;
    this.children.push(child);
    return child;
  }

  append(...children) {
    for (const child of children) this.appendChild(child);
  }

  replaceChildren(...children) {
    for (const child of this.children) child.parentNode = null;
    this.children = [];
    this.append(...children);
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }

  removeAttribute(name) {
    this.attributes.delete(name);
  }

  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  hasAttribute(name) {
    return this.attributes.has(name);
  }

  toggleAttribute(name, force) {
    const on = force ?? !this.attributes.has(name);
    if (on) this.attributes.set(name, '');
    else this.attributes.delete(name);
    return on;
  }

  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }

  // Every element below this one, depth first.
  *descendants() {
    for (const child of this.children) {
      yield child;
      if (child instanceof FakeElement) yield* child.descendants();
    }
  }
}

// Fires `type` at `target`; listeners from the target up to the root each get the event.
// `init` adds fields to the event (a key name, say).
export function dispatch(target, type, init = {}) {
  const event = { ...init, type, target };
  const results = [];
  for (let node = target; node; node = node.parentNode) {
    for (const listener of node.listeners?.get(type) ?? []) results.push(listener(event));
  }
  return Promise.all(results);
}

export function installFakeDocument() {
  const document = {
    createElement: (tag) => new FakeElement(tag),
    createElementNS: (ns, tag) => new FakeElement(tag, ns),
    createTextNode: (text) => ({ nodeType: 3, textContent: text, parentNode: null }),
  };
  globalThis.document = document;
  return document;
}

export function find(root, predicate) {
  for (const node of root.descendants()) if (predicate(node)) return node;
  throw new Error('no such element');
}

export const byLabel = (root, label) => find(root, (n) => n.getAttribute?.('aria-label') === label);
export const byClass = (root, name) => find(root, (n) => String(n.className ?? n.getAttribute?.('class')).split(' ').includes(name));

// The text below `node`, as the page would show it before styling.
export function textOf(node) {
  if (node.nodeType === 3) return node.textContent;
  return (node.children ?? []).map(textOf).join('');
}

export const allByClass = (root, name) =>
  [...root.descendants()].filter((n) => String(n.className ?? n.getAttribute?.('class')).split(' ').includes(name));
