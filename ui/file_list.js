// The list of extracted files in the results card, drawn from a run's entries. Entries are
// replaced, never changed, so the row drawn for an entry in a language stays right: a run of
// thousands of files adds or replaces one row per event instead of drawing the whole list again.
import { setChildren } from './dom.js';
import { formatSize } from './format.js';
import { translate } from './texts.js';

/** The tag of an incomplete file: how much is missing ("312.0 kB missing"), else just that it is partial. */
export function missingText(lang, missingBytes) {
  if (!(missingBytes > 0)) return translate(lang, 'partial');
  const size = formatSize(missingBytes, lang);
  return lang === 'fa' ? `${size} کم دارد` : `${size} missing`;
}

function fileRow(document, file, lang) {
  const span = (className, text) => {
    const node = document.createElement('span');
    node.className = className;
    node.textContent = text;
    return node;
  };
  const li = document.createElement('li');
  li.className = 'file-row';
  // An incomplete file gets a warning mark where a complete one has its check.
  const badge = span(file.truncated ? 'file-badge incomplete' : 'file-badge', file.truncated ? '!' : '✓');
  if (file.truncated) {
    li.classList.add('incomplete');
    badge.title = translate(lang, 'incompleteMark');
    badge.setAttribute('aria-label', translate(lang, 'incompleteMark'));
  } else {
    badge.setAttribute('aria-hidden', 'true');
  }
  const name = span('file-name', file.name);
  name.dir = 'auto';
  li.append(badge, name);
  if (file.truncated) li.append(span('file-tag', missingText(lang, file.missingBytes)));
  if (file.repaired) li.append(span('file-tag repaired', translate(lang, 'repaired')));
  const size = span('file-size', formatSize(file.size, lang));
  size.dir = lang === 'fa' ? 'rtl' : 'ltr';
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
