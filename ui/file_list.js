// The list of extracted files in the results card, drawn from a run's entries. Entries are
// replaced, never changed, so the row drawn for an entry in a language stays right: a run of
// thousands of files adds or replaces one row per event instead of drawing the whole list again.
import { setChildren } from './dom.js';
import { formatSize } from './format.js';
import { translate } from './texts.js';

function fileRow(document, file, lang) {
  const span = (className, text) => {
    const node = document.createElement('span');
    node.className = className;
    node.textContent = text;
    return node;
  };
  const li = document.createElement('li');
  li.className = 'file-row';
  const badge = span('file-badge', '✓');
  badge.setAttribute('aria-hidden', 'true');
  const name = span('file-name', file.name);
  name.dir = 'auto';
  li.append(badge, name);
  if (file.truncated) li.append(span('file-tag', translate(lang, 'partial')));
  if (file.repaired) li.append(span('file-tag repaired', translate(lang, 'repaired')));
  const size = span('file-size', formatSize(file.size));
  size.dir = 'ltr';
  li.append(size);
  return li;
}

/** The drawing function of the list `list`: draw(files, lang). */
export function fileListView(list) {
  const rows = new WeakMap(); // entry -> { lang, node }
  let drawn = { files: null, lang: null };
  return function draw(files, lang) {
    if (files === drawn.files && lang === drawn.lang) return;
    drawn = { files, lang };
    setChildren(list, files.map((file) => {
      let row = rows.get(file);
      if (!row || row.lang !== lang) {
        row = { lang, node: fileRow(list.ownerDocument, file, lang) };
        rows.set(file, row);
      }
      return row.node;
    }));
  };
}
