// The page's entry: one module script, run once the document is parsed.
import { startPage } from './page.js';

startPage(window);
