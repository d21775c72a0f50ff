// The recordings and the folder chosen for a run, and how the page names them.
import { displayName } from './format.js';
import { translate } from './texts.js';

/** Appends the paths not yet chosen, keeping the earlier order (a recording may come in parts). */
export function appendUnique(existing, added) {
  const result = existing.slice();
  for (const p of added) {
    if (typeof p === 'string' && !result.includes(p)) result.push(p);
  }
  return result;
}

export function sourceSelectionText(lang, paths) {
  if (paths.length === 0) return translate(lang, 'noFileSelected');
  const names = paths.map(displayName);
  if (names.length === 1) return names[0];
  return lang === 'fa'
    ? `${names.length} فایل: ${names.join('، ')}`
    : `${names.length} files: ${names.join(', ')}`;
}

export function outputSelectionText(lang, dir) {
  if (dir === null || dir === undefined || dir === '') return translate(lang, 'noDirectorySelected');
  return (lang === 'fa' ? 'محل: ' : 'Location: ') + displayName(dir);
}
