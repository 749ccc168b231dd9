// A small element builder: h('div', { className: 'x', onClick: f }, child, 'text').

const SVG_NS = 'http://www.w3.org/2000/svg';

function build(element, props, children) {
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      element.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key === 'className' && element.namespaceURI !== SVG_NS) {
      element.className = value;
    } else {
      element.setAttribute(key === 'className' ? 'class' : key, value === true ? '' : String(value));
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    element.appendChild(typeof child === 'string' ? globalThis.document.createTextNode(child) : child);
  }
  return element;
}

export function h(tag, props, ...children) {
  return build(globalThis.document.createElement(tag), props, children);
}

// A push button with an icon before its label.
export function iconButton(className, picture, label, onClick) {
  return h('button', { type: 'button', className, onClick },
    h('span', { className: 'button-icon' }, picture), h('span', { className: 'button-label' }, label));
}

export function svg(tag, props, ...children) {
  return build(globalThis.document.createElementNS(SVG_NS, tag), props, children);
}
