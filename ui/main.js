// The page's entry: one module script, run once the document is parsed.
//
// The body comes hidden (index.html) and is shown once the page has started: the first layout
// of the whole page then comes after the page's first calls to the program instead of before
// them, and it already has the remembered language's texts.
import { startPage } from './page.js';

try {
  startPage(window);
} finally {
  window.document.body.hidden = false;
}
