// What the screens draw with. Each helper writes only what differs from the document, so that a
// screen drawn again after every event costs little and leaves focus and selection alone.

/** The elements of `ids`, by id; a missing one is a fault of the page itself. */
export function elements(document, ids) {
  const found = {};
  for (const id of ids) {
    found[id] = document.getElementById(id);
    if (!found[id]) throw new Error(`the page has no #${id}`);
  }
  return found;
}

export function show(node, visible) {
  node.hidden = !visible;
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

const drawnParts = new WeakMap();

/** A line of parts (see captions.js); runs with a direction of their own are isolated in <bdi>. */
export function setParts(node, parts) {
  const key = JSON.stringify(parts);
  if (drawnParts.get(node) === key) return;
  drawnParts.set(node, key);
  const document = node.ownerDocument;
  node.replaceChildren(...parts.map((p) => {
    if (typeof p === 'string') return document.createTextNode(p);
    const run = document.createElement('bdi');
    run.dir = p.dir;
    run.textContent = p.text;
    return run;
  }));
}

/** A folding section: its body and button open or not, and the button's text to match. */
export function setFold(wrap, button, label, open, text) {
  wrap.classList.toggle('open', open);
  button.classList.toggle('open', open);
  button.setAttribute('aria-expanded', String(open));
  setText(label, text);
}

/** Makes `nodes` the children of `parent`, in order, moving only the nodes out of place. */
export function setChildren(parent, nodes) {
  let at = parent.firstChild;
  for (const node of nodes) {
    if (node === at) at = at.nextSibling;
    else parent.insertBefore(node, at);
  }
  while (at) {
    const next = at.nextSibling;
    at.remove();
    at = next;
  }
}
